/*
 * Verifies ML-DSA signatures, either straight from public key bytes or through a key expanded once
 * for repeated use. Both routes check sizes, hash the key hash, context and message into mu, and
 * meet in verify_with, which rebuilds w1 row by row and accepts only if hashing it with mu gives
 * back the challenge bytes in the signature. They differ in the two lookups they hand to
 * verify_with: one computes matrix entries and t1 on demand, the other reads them from
 * VerifyingKey::State. Sums are reduced late, so each arithmetic step relies on the coefficient
 * bounds left by the one before.
 */
#include "crypto/ml_dsa.hpp"

#include <algorithm>
#include <vector>

#include "crypto/keccak.hpp"
#include "crypto/ml_dsa_internal.hpp"

namespace marvek::crypto::mldsa {
namespace detail {
namespace {

constexpr std::int32_t kZeta = 1753;  // a primitive 512th root of unity mod q

// Square and multiply. Factors stay under q < 2^23, so products fit easily in 64 bits. With exp =
// q - 2 the result is the inverse of base, since q is prime.
constexpr std::int64_t mod_pow(std::int64_t base, std::int64_t exp) {
  std::int64_t r = 1;
  base %= kQ;
  while (exp > 0) {
    if (exp & 1) r = r * base % kQ;
    base = base * base % kQ;
    exp >>= 1;
  }
  return r;
}

constexpr std::int32_t centered(std::int64_t a) {
  a %= kQ;
  if (a < 0) a += kQ;
  return static_cast<std::int32_t>(a > kQ / 2 ? a - kQ : a);
}

// q^-1 mod 2^32 by Newton iteration.
constexpr std::uint32_t q_inverse() {
  // 1 is an inverse modulo 2 because q is odd, and each step doubles the number of correct low
  // bits: 1, 2, 4, 8, 16, 32.
  std::uint32_t x = 1;
  for (int i = 0; i < 5; ++i) x *= 2 - static_cast<std::uint32_t>(kQ) * x;
  return x;
}
constexpr std::uint32_t kQInv = q_inverse();
static_assert(static_cast<std::uint32_t>(kQ) * kQInv == 1);

constexpr std::int64_t kMont = (std::int64_t{1} << 32) % kQ;

constexpr int bit_reverse8(int v) {
  int r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1) << (7 - i);
  return r;
}

// zeta^brv8(m) in Montgomery form.
constexpr std::array<std::int32_t, kN> make_zetas() {
  std::array<std::int32_t, kN> z{};
  for (int m = 0; m < kN; ++m) z[m] = centered(mod_pow(kZeta, bit_reverse8(m)) * kMont);
  return z;
}
constexpr auto kZetas = make_zetas();

// 2^64 / 256 mod q: undoes the unscaled inverse butterflies and one Montgomery factor.
constexpr std::int32_t kInverseScale = centered(kMont * kMont % kQ * mod_pow(256, kQ - 2) % kQ);

}  // namespace

std::int32_t montgomery_reduce(std::int64_t a) noexcept {
  // t is chosen so that t * q equals a modulo 2^32. The low 32 bits of the difference are
  // therefore zero and the shift divides exactly.
  const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * kQInv);
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

std::int32_t reduce32(std::int32_t a) noexcept {
  // Rounds a / 2^23 to the nearest integer as an estimate of a / q, which works because q = 2^23 -
  // 2^13 + 1. For a = 10,000,000, t is 1 and the result 1,619,583.
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

std::int32_t caddq(std::int32_t a) noexcept { return a + ((a >> 31) & kQ); }

// Each of the eight layers adds a Montgomery product below q in magnitude, so coefficients grow
// from q to at most 9q with no reduction in between. The 255 blocks use kZetas[1] to kZetas[255]
// in order, which is why k is incremented before the read.
void ntt(Poly& a) noexcept {
  int k = 0;
  for (int len = 128; len > 0; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = kZetas[++k];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

void inverse_ntt_to_mont(Poly& a) noexcept {
  int k = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      // Reading the table backwards with the sign flipped gives the inverse roots, since zeta^256
      // = -1, so no second table is needed.
      const std::int64_t zeta = -kZetas[--k];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = a[j];
        a[j] = reduce32(t + a[j + len]);
        a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
      }
    }
  }
  for (auto& c : a) c = montgomery_reduce(std::int64_t{kInverseScale} * c);
}

// The sum is not reduced: each call adds less than q in magnitude, so a matrix row of at most five
// products stays under 5q.
void pointwise_acc(Poly& acc, const Poly& a, const Poly& b) noexcept {
  for (int i = 0; i < kN; ++i) acc[i] += montgomery_reduce(std::int64_t{a[i]} * b[i]);
}

void sample_matrix_entry(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t column,
                         std::uint8_t row) noexcept {
  const std::uint8_t index[2] = {column, row};
  Shake128 xof;
  xof.absorb(rho).absorb(index);
  ShakeReader reader = std::move(xof).finalize();
  std::array<std::uint8_t, Shake128::kRate> block;  // a multiple of 3
  int j = 0;
  while (j < kN) {
    reader.squeeze(block);
    for (std::size_t b = 0; b < block.size() && j < kN; b += 3) {
      const std::int32_t v = block[b] | (block[b + 1] << 8) | ((block[b + 2] & 0x7F) << 16);
      // Values from q to 2^23 - 1 are dropped, not reduced, which keeps the coefficients uniform.
      // A block of 168 bytes gives 56 candidates, so a polynomial takes at least five blocks.
      if (v < kQ) out[j++] = v;
    }
  }
}

void sample_in_ball(Poly& out, ByteView c_tilde, int tau) noexcept {
  Shake256 xof;
  xof.absorb(c_tilde);
  ShakeReader reader = std::move(xof).finalize();
  const auto sign_bytes = reader.squeeze<8>();
  std::uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= std::uint64_t{sign_bytes[i]} << (8 * i);
  out.fill(0);
  // Shuffles in place: position i takes the old value at j <= i, then j gets the new +-1. The copy
  // comes first so that j == i also ends up nonzero. With tau = 39, i runs from 217 to 255; the 64
  // sign bits suffice because tau is at most 49.
  for (int i = kN - tau; i < kN; ++i) {
    std::uint8_t j;
    do {
      reader.squeeze(std::span(&j, 1));
    } while (j > i);
    out[i] = out[j];
    out[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
    signs >>= 1;
  }
}

std::int32_t use_hint(std::int32_t r, bool hint, std::int32_t gamma2) noexcept {
  const std::int32_t alpha = 2 * gamma2;
  const std::int32_t m = (kQ - 1) / alpha;
  std::int32_t r0 = r % alpha;
  if (r0 > gamma2) r0 -= alpha;
  std::int32_t r1;
  // The top bucket wraps round to 0. With gamma2 = 95,232, alpha is 190,464 and m is 44: r =
  // 8,380,416 gives 0 here, not 44, and with a hint 43. By contrast r = 100,000 gives r0 = -90,464
  // and r1 = 1, which a hint lowers to 0.
  if (r - r0 == kQ - 1) {
    r1 = 0;
    r0 -= 1;
  } else {
    r1 = (r - r0) / alpha;
  }
  if (!hint) return r1;
  return r0 > 0 ? (r1 + 1) % m : (r1 + m - 1) % m;
}

void pack_bits(std::span<const std::uint32_t> values, int bits,
               std::span<std::uint8_t> out) noexcept {
  std::uint64_t acc = 0;
  int held = 0;
  std::size_t o = 0;
  for (std::uint32_t v : values) {
    // Fewer than 8 bits are held over from earlier values. With 6-bit values, 1 and 2 make 1 + 2 *
    // 64 = 129 as the first byte and leave 4 bits.
    acc |= std::uint64_t{v} << held;
    held += bits;
    while (held >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      held -= 8;
    }
  }
  if (held > 0) out[o] = static_cast<std::uint8_t>(acc);
}

void unpack_bits(ByteView in, int bits, std::span<std::uint32_t> values) noexcept {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::uint64_t acc = 0;
  int held = 0;
  std::size_t i = 0;
  for (std::uint32_t& v : values) {
    while (held < bits) {
      acc |= std::uint64_t{in[i++]} << held;
      held += 8;
    }
    v = static_cast<std::uint32_t>(acc & mask);
    acc >>= bits;
    held -= bits;
  }
}

namespace {

// The checks and the row loop of verification over a key given as two lookups: `entry(i, j,
// scratch)` answers A[i][j] in the transform domain and `t1(i, scratch)` NTT(t1[i] * 2^d), each
// either computed into the scratch polynomial or taken from a prepared key.
template <const Params& P, class Entry, class T1>
Result<void, CryptoError> verify_with(std::span<const std::uint8_t, kMuBytes> mu,
                                      std::span<const std::uint8_t, P.signature_size()> signature,
                                      Entry&& entry, T1&& t1) {
  Signature<P> sig;
  if (!decode_signature<P>(signature, sig)) return fail(CryptoError::malformed_signature());
  // ||z||_inf < gamma1 - beta; decoding bounds z to [-gamma1 + 1, gamma1].
  constexpr std::int32_t kBound = P.gamma1 - P.beta();
  // Must run before the transform overwrites z. The limit is 130,994 for ML-DSA-44 and 524,092 for
  // ML-DSA-65.
  for (const Poly& zi : sig.z) {
    for (std::int32_t c : zi) {
      if (c >= kBound || c <= -kBound) return fail(CryptoError::malformed_signature());
    }
  }

  Poly c;
  sample_in_ball(c, sig.c_tilde, P.tau);
  ntt(c);
  for (Poly& zi : sig.z) ntt(zi);

  // w1 = UseHint(h, A z - c t1 2^d), one row of the matrix at a time.
  constexpr std::size_t kW1Bytes = 32 * P.w1_bits();
  std::array<std::uint8_t, kW1Bytes * P.k> w1_encoded;
  Poly scratch, acc, ct1;
  std::array<std::uint32_t, kN> w1;
  for (int i = 0; i < P.k; ++i) {
    acc.fill(0);
    for (int j = 0; j < P.l; ++j) pointwise_acc(acc, entry(i, j, scratch), sig.z[j]);
    ct1.fill(0);
    // t1 is asked for once per row, after the last use of scratch for a matrix entry, so the
    // lookup may reuse scratch or change its own data in place.
    pointwise_acc(ct1, c, t1(i, scratch));
    // The difference is below 6q in magnitude, well within the input range of reduce32. The 2^-32
    // that pointwise_acc leaves on both terms is cancelled by the inverse transform.
    for (int n = 0; n < kN; ++n) acc[n] = reduce32(acc[n] - ct1[n]);
    inverse_ntt_to_mont(acc);
    for (int n = 0; n < kN; ++n) {
      w1[n] = static_cast<std::uint32_t>(use_hint(caddq(acc[n]), sig.h[i][n] != 0, P.gamma2));
    }
    pack_bits(w1, P.w1_bits(), std::span(w1_encoded).subspan(kW1Bytes * i, kW1Bytes));
  }

  std::array<std::uint8_t, P.c_tilde_bytes> c_tilde;
  Shake256 h;
  h.absorb(mu).absorb(w1_encoded);
  std::move(h).finalize().squeeze(c_tilde);
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < c_tilde.size(); ++i) diff |= c_tilde[i] ^ sig.c_tilde[i];
  if (diff != 0) return fail(CryptoError::signature_mismatch());
  return {};
}

// t1 is below 2^10, so the largest shifted value is 1,023 * 8,192 = 8,380,416 = q - 1, just inside
// the input bound of ntt.
void shifted_ntt(Poly& t1) {
  for (auto& v : t1) v <<= kD;
  ntt(t1);
}

}  // namespace

template <const Params& P>
Result<void, CryptoError> verify_mu(std::span<const std::uint8_t, P.public_key_size()> public_key,
                                    std::span<const std::uint8_t, kMuBytes> mu,
                                    std::span<const std::uint8_t, P.signature_size()> signature) {
  PublicKey<P> pk;
  decode_public_key<P>(public_key, pk);
  return verify_with<P>(
      mu, signature,
      [&](int i, int j, Poly& scratch) -> const Poly& {
        sample_matrix_entry(scratch, pk.rho, static_cast<std::uint8_t>(j),
                            static_cast<std::uint8_t>(i));
        return scratch;
      },
      [&](int i, Poly&) -> const Poly& {
        // Works on pk.t1[i] in place, so a second call for the same row would shift and transform
        // it twice; verify_with makes one call per row.
        shifted_ntt(pk.t1[i]);
        return pk.t1[i];
      });
}

// The header declares these instantiations extern, so other translation units link to them. A
// further parameter set needs its own here and a case in each switch below.
template Result<void, CryptoError> verify_mu<kMlDsa44>(
    std::span<const std::uint8_t, kMlDsa44.public_key_size()>,
    std::span<const std::uint8_t, kMuBytes>,
    std::span<const std::uint8_t, kMlDsa44.signature_size()>);
template Result<void, CryptoError> verify_mu<kMlDsa65>(
    std::span<const std::uint8_t, kMlDsa65.public_key_size()>,
    std::span<const std::uint8_t, kMuBytes>,
    std::span<const std::uint8_t, kMlDsa65.signature_size()>);

}  // namespace detail

namespace {

// mu = H(tr || M', 64) with M' = 0 || |ctx| || ctx || M.
void message_hash(std::span<const std::uint8_t, 64> tr, ByteView context, ByteView message,
                  std::span<std::uint8_t, kMuBytes> mu) {
  // One byte holds the context length, so longer contexts than 255 bytes must be refused
  // beforehand; both routes do so in check_sizes.
  const std::uint8_t prefix[2] = {0, static_cast<std::uint8_t>(context.size())};
  Shake256 h;
  h.absorb(tr).absorb(prefix).absorb(context).absorb(message);
  std::move(h).finalize().squeeze(mu);
}

// Must pass before signature.first<>() takes its fixed-size view. Sharing it makes both routes
// report the same error when signature and context are both wrong: the length.
template <const Params& P>
Result<void, CryptoError> check_sizes(ByteView context, ByteView signature) {
  if (signature.size() != P.signature_size()) {
    return fail(CryptoError::length("signature", P.signature_size(), signature.size()));
  }
  if (context.size() > kMaxContext) return fail(CryptoError::context_too_long());
  return {};
}

template <const Params& P>
Result<void, CryptoError> verify_pure(ByteView public_key, ByteView message, ByteView context,
                                      ByteView signature) {
  if (public_key.size() != P.public_key_size()) {
    return fail(CryptoError::length("public key", P.public_key_size(), public_key.size()));
  }
  MARVEK_TRY_VOID(check_sizes<P>(context, signature));
  std::array<std::uint8_t, 64> tr;  // H(pk, 64)
  shake256(public_key, tr);
  std::array<std::uint8_t, kMuBytes> mu;
  message_hash(tr, context, message, mu);
  return detail::verify_mu<P>(public_key.first<P.public_key_size()>(), mu,
                              signature.first<P.signature_size()>());
}

}  // namespace

// params points at kMlDsa44 or kMlDsa65 themselves, not at the caller's object, so it cannot
// dangle.
struct VerifyingKey::State {
  const Params* params = nullptr;
  std::array<std::uint8_t, 64> tr{};
  std::vector<detail::Poly> matrix;  // row-major, k x l, in the transform domain
  std::vector<detail::Poly> t1;      // NTT(t1 * 2^d)
};

namespace {

template <const Params& P>
std::unique_ptr<VerifyingKey::State> expand_key(ByteView public_key) {
  auto state = std::make_unique<VerifyingKey::State>();
  state->params = &P;
  shake256(public_key, state->tr);
  detail::PublicKey<P> pk;
  detail::decode_public_key<P>(public_key.first<P.public_key_size()>(), pk);
  state->matrix.resize(static_cast<std::size_t>(P.k * P.l));
  for (int i = 0; i < P.k; ++i) {
    for (int j = 0; j < P.l; ++j) {
      // Row i, column j goes to i * l + j, the index verify_prepared reads; for ML-DSA-65, row 2,
      // column 3 is entry 13. The sampler takes the column first.
      detail::sample_matrix_entry(state->matrix[static_cast<std::size_t>(i * P.l + j)], pk.rho,
                                  static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
    }
  }
  state->t1.assign(pk.t1.begin(), pk.t1.end());
  for (detail::Poly& t : state->t1) detail::shifted_ntt(t);
  return state;
}

template <const Params& P>
Result<void, CryptoError> verify_prepared(const VerifyingKey::State& key, ByteView message,
                                          ByteView context, ByteView signature) {
  MARVEK_TRY_VOID(check_sizes<P>(context, signature));
  std::array<std::uint8_t, kMuBytes> mu;
  message_hash(key.tr, context, message, mu);
  return detail::verify_with<P>(
      mu, signature.first<P.signature_size()>(),
      [&](int i, int j, detail::Poly&) -> const detail::Poly& {
        return key.matrix[static_cast<std::size_t>(i * P.l + j)];
      },
      [&](int i, detail::Poly&) -> const detail::Poly& {
        return key.t1[static_cast<std::size_t>(i)];
      });
}

}  // namespace

VerifyingKey::VerifyingKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These are defined here, where State is complete, because unique_ptr needs the full type to
// delete it. A moved-from key holds no state, so params() and verify() must not be called on it.
VerifyingKey::VerifyingKey(VerifyingKey&&) noexcept = default;
VerifyingKey& VerifyingKey::operator=(VerifyingKey&&) noexcept = default;
VerifyingKey::~VerifyingKey() = default;

const Params& VerifyingKey::params() const noexcept { return *state_->params; }

Result<VerifyingKey, CryptoError> VerifyingKey::prepare(const Params& params, ByteView public_key) {
  if (public_key.size() != params.public_key_size()) {
    return fail(CryptoError::length("public key", params.public_key_size(), public_key.size()));
  }
  switch (params.set) {
    case ParamSet::MlDsa44:
      return VerifyingKey(expand_key<kMlDsa44>(public_key));
    case ParamSet::MlDsa65:
      return VerifyingKey(expand_key<kMlDsa65>(public_key));
  }
  return fail(CryptoError::length("public key", params.public_key_size(), public_key.size()));
}

Result<void, CryptoError> verify(const VerifyingKey& key, ByteView message, ByteView context,
                                 ByteView signature) {
  switch (key.params().set) {
    case ParamSet::MlDsa44:
      return verify_prepared<kMlDsa44>(*key.state_, message, context, signature);
    case ParamSet::MlDsa65:
      return verify_prepared<kMlDsa65>(*key.state_, message, context, signature);
  }
  // Reached only for a set value outside the enumerators; the answer is then a refusal.
  return fail(CryptoError::signature_mismatch());
}

Result<void, CryptoError> verify(const Params& params, ByteView public_key, ByteView message,
                                 ByteView context, ByteView signature) {
  switch (params.set) {
    case ParamSet::MlDsa44:
      return verify_pure<kMlDsa44>(public_key, message, context, signature);
    case ParamSet::MlDsa65:
      return verify_pure<kMlDsa65>(public_key, message, context, signature);
  }
  return fail(CryptoError::signature_mismatch());
}

}  // namespace marvek::crypto::mldsa
