/*
 * Derives ML-DSA keys from a seed, encodes them and signs messages, using templates over a
 * parameter set that are instantiated here for kMlDsa65. Encoding the private key and signing both
 * expand the stored seed again into a temporary Expanded, which wipes itself. sign hashes the
 * message into mu, and sign_mu then repeats mask, commitment, challenge and response until the
 * norm bounds and the hint weight are met. Ring products run through ntt, pointwise multiplication
 * and inverse_ntt_to_mont, followed by a reduction to the range the next step needs.
 */
#include "crypto/sign/ml_dsa65.hpp"

#include <algorithm>
#include <memory>

#include "crypto/keccak.hpp"
#include "crypto/ml_dsa_internal.hpp"

namespace marvek::crypto::mldsa {
namespace {

using detail::caddq;
using detail::inverse_ntt_to_mont;
using detail::kD;
using detail::kN;
using detail::montgomery_reduce;
using detail::ntt;
using detail::pack_bits;
using detail::Poly;
using detail::reduce32;

// A in the transform domain, sampled once per key expansion: the signing loop uses it on every
// attempt.
template <const Params& P>
using Matrix = std::array<std::array<Poly, P.l>, P.k>;

// The secret vectors and what is derived from them, wiped when it goes out of scope.
template <const Params& P>
struct Expanded {
  std::array<std::uint8_t, 32> rho;
  std::array<std::uint8_t, 32> key;  // K
  // Kept in coefficient form because the private key packs it that way; expand and sign_mu
  // transform copies.
  std::array<Poly, P.l> s1;          // in [-eta, eta]
  std::array<Poly, P.k> s2;
  std::array<Poly, P.k> t0;  // in (-2^12, 2^12]
  std::array<Poly, P.k> t1;  // in [0, 2^10)
  Matrix<P> a;

  // This clears the object's own bytes, so secrets must stay in inline arrays; a member that owned
  // heap memory would escape the wipe.
  ~Expanded() { secure_wipe(this, sizeof(*this)); }
};

// Coefficients of s1 and s2 from SHAKE256(rho' || nonce), half a byte at a time (RejBoundedPoly).
template <const Params& P>
void sample_bounded(Poly& out, std::span<const std::uint8_t, 64> rho_prime, std::uint16_t nonce) {
  const std::uint8_t n[2] = {static_cast<std::uint8_t>(nonce),
                             static_cast<std::uint8_t>(nonce >> 8)};
  Shake256 xof;
  xof.absorb(rho_prime).absorb(n);
  ShakeReader reader = std::move(xof).finalize();
  std::array<std::uint8_t, Shake256::kRate> block;
  int j = 0;
  auto take = [&](std::int32_t b) {
    if constexpr (P.eta == 2) {
      // 15 is rejected so that the 15 remaining values fall evenly on five results. 205 * b >> 10
      // is b / 5 in this range: b = 14 gives 2, the remainder 4 and the coefficient -2.
      if (b < 15 && j < kN) out[j++] = 2 - (b - (205 * b >> 10) * 5);
    } else {
      // Nine values map to 4 down to -4, and 9 to 15 are rejected.
      if (b < 9 && j < kN) out[j++] = 4 - b;
    }
  };
  while (j < kN) {
    reader.squeeze(block);
    for (std::size_t i = 0; i < block.size() && j < kN; ++i) {
      // The low half goes first. Swapping the halves would derive different keys from the same
      // seed.
      take(block[i] & 0x0F);
      take(block[i] >> 4);
    }
  }
  secure_wipe(block.data(), block.size());
}

// Decompose of r in [0, q): r = r1 * 2 gamma2 + r0 with r0 centred, and the top case folded to
// r1 = 0, all without branches.
template <const Params& P>
void decompose(std::int32_t r, std::int32_t& r1, std::int32_t& r0) noexcept {
  // r / 128 rounded up; the multiplications below then divide by 2 gamma2 / 128 without a division
  // instruction, whose timing could depend on r.
  std::int32_t a1 = (r + 127) >> 7;
  if constexpr (P.gamma2 == (kQ - 1) / 32) {
    a1 = (a1 * 1025 + (1 << 21)) >> 22;
    // Bucket 16, reached only at the top of the range, wraps to 0.
    a1 &= 15;
  } else {
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    // The mask is all ones only for a1 = 44, which becomes 0; 0 to 43 stay as they are.
    a1 ^= ((43 - a1) >> 31) & a1;
  }
  std::int32_t a0 = r - a1 * 2 * P.gamma2;
  // Only the folded top bucket leaves a0 above (q - 1) / 2. For r = q - 1, r1 is 0 and a0 = q - 1
  // becomes -1.
  a0 -= (((kQ - 1) / 2 - a0) >> 31) & kQ;
  r1 = a1;
  r0 = a0;
}

// Absolute value without a branch: for a = -5 the mask keeps 2a = -10, and -5 + 10 = 5. 2a must
// fit in 32 bits.
inline std::int32_t magnitude(std::int32_t a) noexcept { return a - ((a >> 31) & (2 * a)); }

// Whether some coefficient has |a| >= bound; the loop does not stop early.
template <std::size_t M>
bool exceeds(const std::array<Poly, M>& v, std::int32_t bound) noexcept {
  std::uint32_t over = 0;
  for (const Poly& p : v) {
    // The difference is negative exactly when the magnitude reaches the bound, and its sign bit is
    // collected. With bound 5, a magnitude of 4 gives 0 and 5 gives -1, which sets the bit.
    for (std::int32_t c : p) over |= static_cast<std::uint32_t>(bound - 1 - magnitude(c)) >> 31;
  }
  return over != 0;
}

// out[i] = NTT^-1(sum_j A[i][j] * v_hat[j]), coefficients in [0, q).
template <const Params& P>
void matrix_times(std::array<Poly, P.k>& out, const Matrix<P>& a,
                  const std::array<Poly, P.l>& v_hat) {
  for (int i = 0; i < P.k; ++i) {
    out[i].fill(0);
    for (int j = 0; j < P.l; ++j) detail::pointwise_acc(out[i], a[i][j], v_hat[j]);
    for (auto& c : out[i]) c = reduce32(c);
    inverse_ntt_to_mont(out[i]);
    // decompose needs its input in [0, q), and sign_mu passes it these coefficients directly.
    for (auto& c : out[i]) c = caddq(c);
  }
}

// NTT^-1(c_hat * v_hat) with coefficients in [-6283008, 6283008].
inline void challenge_times(Poly& out, const Poly& c_hat, const Poly& v_hat) noexcept {
  // The factor is widened first because the product does not fit in 32 bits. The Montgomery factor
  // lost in the reduction is restored by inverse_ntt_to_mont.
  for (int n = 0; n < kN; ++n) out[n] = montgomery_reduce(std::int64_t{c_hat[n]} * v_hat[n]);
  inverse_ntt_to_mont(out);
  for (auto& c : out) c = reduce32(c);
}

template <const Params& P>
void expand(std::span<const std::uint8_t, kSeedSize> seed, Expanded<P>& e) {
  std::array<std::uint8_t, 128> h;
  // Hashing the dimensions with the seed separates the parameter sets: the same seed yields
  // unrelated keys for different k and l.
  const std::uint8_t dims[2] = {static_cast<std::uint8_t>(P.k), static_cast<std::uint8_t>(P.l)};
  Shake256 xof;
  xof.absorb(seed).absorb(dims);
  std::move(xof).finalize().squeeze(h);
  std::copy_n(h.begin(), 32, e.rho.begin());
  const auto rho_prime = std::span(h).template subspan<32, 64>();
  std::copy_n(h.begin() + 96, 32, e.key.begin());

  for (int r = 0; r < P.l; ++r)
    sample_bounded<P>(e.s1[r], rho_prime, static_cast<std::uint16_t>(r));
  for (int r = 0; r < P.k; ++r) {
    // Nonces continue after those of s1, so no two secret polynomials share a stream: with l = 5
    // and k = 6, s1 uses 0 to 4 and s2 uses 5 to 10.
    sample_bounded<P>(e.s2[r], rho_prime, static_cast<std::uint16_t>(P.l + r));
  }
  secure_wipe(h.data(), h.size());

  for (int i = 0; i < P.k; ++i) {
    for (int j = 0; j < P.l; ++j) {
      // Column before row; the other order would sample a different matrix and so give a different
      // public key.
      detail::sample_matrix_entry(e.a[i][j], e.rho, static_cast<std::uint8_t>(j),
                                  static_cast<std::uint8_t>(i));
    }
  }
  std::array<Poly, P.l> s1_hat = e.s1;
  for (Poly& p : s1_hat) ntt(p);
  std::array<Poly, P.k> t;
  matrix_times<P>(t, e.a, s1_hat);
  for (int i = 0; i < P.k; ++i) {
    for (int n = 0; n < kN; ++n) {
      // Power2Round of t = A s1 + s2, brought into [0, q).
      const std::int32_t a = caddq(reduce32(t[i][n] + e.s2[i][n]));
      // With d = 13, a = 4096 gives a1 = 0 and t0 = 4096, while a = 4097 gives a1 = 1 and t0 =
      // -4095.
      const std::int32_t a1 = (a + (1 << (kD - 1)) - 1) >> kD;
      e.t1[i][n] = a1;
      e.t0[i][n] = a - (a1 << kD);
    }
  }
  secure_wipe(s1_hat.data(), sizeof(s1_hat));
  secure_wipe(t.data(), sizeof(t));
}

template <const Params& P>
void encode_public_key(const Expanded<P>& e, Bytes& out) {
  out.assign(P.public_key_size(), 0);
  std::copy(e.rho.begin(), e.rho.end(), out.begin());
  std::array<std::uint32_t, kN> v;
  for (int i = 0; i < P.k; ++i) {
    for (int n = 0; n < kN; ++n) v[n] = static_cast<std::uint32_t>(e.t1[i][n]);
    // 256 coefficients of 10 bits fill 320 bytes, placed after the 32 bytes of rho.
    pack_bits(v, 10, std::span(out).subspan(32 + 320 * static_cast<std::size_t>(i), 320));
  }
}

// The result depends only on the key, mu and the randomness, so equal inputs give an equal
// signature.
template <const Params& P>
Bytes sign_mu(const Expanded<P>& e, std::span<const std::uint8_t, kMuBytes> mu,
              std::span<const std::uint8_t, kSigningRandomSize> randomness) {
  // rho'' = H(K || rnd || mu, 64)
  std::array<std::uint8_t, 64> rho2;
  {
    Shake256 xof;
    xof.absorb(e.key).absorb(randomness).absorb(mu);
    std::move(xof).finalize().squeeze(rho2);
  }

  struct Work {
    std::array<Poly, P.l> s1_hat, y, z;
    std::array<Poly, P.k> s2_hat, t0_hat, w, cs2, ct0, r0;
    ~Work() { secure_wipe(this, sizeof(*this)); }
  };
  auto work = std::make_unique<Work>();
  Work& wk = *work;
  wk.s1_hat = e.s1;
  wk.s2_hat = e.s2;
  wk.t0_hat = e.t0;
  for (Poly& p : wk.s1_hat) ntt(p);
  for (Poly& p : wk.s2_hat) ntt(p);
  for (Poly& p : wk.t0_hat) ntt(p);

  constexpr std::size_t kMaskBytes = 32 * static_cast<std::size_t>(P.z_bits());
  constexpr std::size_t kW1Bytes = 32 * static_cast<std::size_t>(P.w1_bits());
  // Both bounds leave a margin of beta, the largest coefficient that c s1 or c s2 can have. For
  // ML-DSA-65 beta is 49 * 4 = 196.
  constexpr std::int32_t kZBound = P.gamma1 - P.beta();
  constexpr std::int32_t kR0Bound = P.gamma2 - P.beta();

  detail::Signature<P> sig;
  std::array<std::uint8_t, kMaskBytes> mask;
  std::array<std::uint32_t, kN> values;
  std::array<std::uint8_t, kW1Bytes * P.k> w1_encoded;
  // Stepping by l gives each attempt fresh nonces: 0 to 4, then 5 to 9. Repeating a mask under
  // another challenge would expose s1.
  for (std::uint32_t kappa = 0;; kappa += P.l) {
    // y = ExpandMask(rho'', kappa)
    for (int r = 0; r < P.l; ++r) {
      const std::uint32_t nonce = kappa + static_cast<std::uint32_t>(r);
      const std::uint8_t n[2] = {static_cast<std::uint8_t>(nonce),
                                 static_cast<std::uint8_t>(nonce >> 8)};
      Shake256 xof;
      xof.absorb(rho2).absorb(n);
      std::move(xof).finalize().squeeze(mask);
      detail::unpack_bits(mask, P.z_bits(), values);
      // Maps the unpacked value 0 to gamma1 and the largest one to -gamma1 + 1.
      for (int c = 0; c < kN; ++c) wk.y[r][c] = P.gamma1 - static_cast<std::int32_t>(values[c]);
    }
    // A copy is transformed because z below adds y in coefficient form.
    std::array<Poly, P.l> y_hat = wk.y;
    for (Poly& p : y_hat) ntt(p);
    matrix_times<P>(wk.w, e.a, y_hat);
    secure_wipe(y_hat.data(), sizeof(y_hat));

    // c~ = H(mu || w1Encode(HighBits(w)))
    for (int i = 0; i < P.k; ++i) {
      for (int c = 0; c < kN; ++c) {
        std::int32_t r1, r0;
        decompose<P>(wk.w[i][c], r1, r0);
        values[c] = static_cast<std::uint32_t>(r1);
      }
      pack_bits(values, P.w1_bits(), std::span(w1_encoded).subspan(kW1Bytes * i, kW1Bytes));
    }
    {
      Shake256 xof;
      xof.absorb(mu).absorb(w1_encoded);
      std::move(xof).finalize().squeeze(sig.c_tilde);
    }
    Poly c_hat;
    detail::sample_in_ball(c_hat, sig.c_tilde, P.tau);
    ntt(c_hat);

    // z = y + c s1; r0 = LowBits(w - c s2)
    for (int r = 0; r < P.l; ++r) {
      challenge_times(wk.z[r], c_hat, wk.s1_hat[r]);
      for (int c = 0; c < kN; ++c) wk.z[r][c] = reduce32(wk.z[r][c] + wk.y[r][c]);
    }
    for (int i = 0; i < P.k; ++i) {
      challenge_times(wk.cs2[i], c_hat, wk.s2_hat[i]);
      for (int c = 0; c < kN; ++c) {
        std::int32_t r1;
        decompose<P>(caddq(reduce32(wk.w[i][c] - wk.cs2[i][c])), r1, wk.r0[i][c]);
      }
    }
    // A large z would leak information about s1, and a large r0 means c s2 may have changed the
    // high bits that the verifier must recover. The whole attempt is dropped and a new mask drawn.
    if (exceeds(wk.z, kZBound) || exceeds(wk.r0, kR0Bound)) continue;

    // h = MakeHint(-c t0, w - c s2 + c t0)
    for (int i = 0; i < P.k; ++i) challenge_times(wk.ct0[i], c_hat, wk.t0_hat[i]);
    // A larger c t0 could move the high bits by more than one step, which a single hint bit cannot
    // correct.
    if (exceeds(wk.ct0, P.gamma2)) continue;
    std::uint32_t weight = 0;
    for (int i = 0; i < P.k; ++i) {
      for (int c = 0; c < kN; ++c) {
        const std::int32_t base = caddq(reduce32(wk.w[i][c] - wk.cs2[i][c]));
        // This is the value a verifier can compute without t0; the hint marks where its high bits
        // differ from those of base.
        const std::int32_t shifted = caddq(reduce32(base + wk.ct0[i][c]));
        std::int32_t high_base, high_shifted, low;
        decompose<P>(base, high_base, low);
        decompose<P>(shifted, high_shifted, low);
        // The negated XOR is negative exactly when the high parts differ, so its sign bit is the
        // hint: 3 and 4 give -7 and 1, equal parts give 0.
        const auto differs = static_cast<std::uint8_t>(
            static_cast<std::uint32_t>(-(high_base ^ high_shifted)) >> 31);
        sig.h[i][c] = differs;
        weight += differs;
      }
    }
    // The signature encoding has room for at most omega hint positions.
    if (weight > static_cast<std::uint32_t>(P.omega)) continue;

    sig.z = wk.z;
    Bytes out(P.signature_size());
    detail::encode_signature<P>(sig, std::span<std::uint8_t, P.signature_size()>(out));
    secure_wipe(rho2.data(), rho2.size());
    secure_wipe(mask.data(), mask.size());
    return out;
  }
}

// Storing offset - p makes the values non-negative. With offset 4, the coefficients 4 and -4
// become 0 and 8, which fit in 4 bits; with offset 4096, t0 spans 0 to 8191, which fits in 13.
void pack_signed(const Poly& p, std::int32_t offset, int bits, std::span<std::uint8_t> out) {
  std::array<std::uint32_t, kN> v;
  for (int n = 0; n < kN; ++n) v[n] = static_cast<std::uint32_t>(offset - p[n]);
  pack_bits(v, bits, out);
  secure_wipe(v.data(), sizeof(v));
}

}  // namespace

MlDsa65SigningKey MlDsa65SigningKey::from_seed(std::span<const std::uint8_t, kSeedSize> seed) {
  MlDsa65SigningKey key;
  key.seed_ = SecretArray<kSeedSize>(seed);
  auto e = std::make_unique<Expanded<kMlDsa65>>();
  expand<kMlDsa65>(seed, *e);
  encode_public_key<kMlDsa65>(*e, key.public_key_);
  // tr is the hash of the encoded public key, so the encoding has to come first.
  shake256(key.public_key_, key.tr_);
  return key;
}

SecretBytes MlDsa65SigningKey::encoded_private_key() const {
  constexpr const Params& P = kMlDsa65;
  auto e = std::make_unique<Expanded<P>>();
  expand<P>(seed_.view(), *e);
  SecretBytes out(kMlDsa65PrivateKeySize);
  auto o = out.mutable_view();
  std::copy(e->rho.begin(), e->rho.end(), o.begin());
  std::copy(e->key.begin(), e->key.end(), o.begin() + 32);
  std::copy(tr_.begin(), tr_.end(), o.begin() + 64);
  // rho, K and tr take the first 128 bytes. For ML-DSA-65, 11 polynomials of 128 bytes and 6 of
  // 416 follow, 4032 bytes in all.
  std::size_t at = 128;
  for (const Poly& p : e->s1) pack_signed(p, P.eta, 4, o.subspan(at, 128)), at += 128;
  for (const Poly& p : e->s2) pack_signed(p, P.eta, 4, o.subspan(at, 128)), at += 128;
  for (const Poly& p : e->t0) pack_signed(p, 1 << (kD - 1), kD, o.subspan(at, 416)), at += 416;
  return out;
}

Result<Bytes, CryptoError> MlDsa65SigningKey::sign(
    ByteView message, ByteView context,
    std::span<const std::uint8_t, kSigningRandomSize> randomness) const {
  // Checked before the length is narrowed to the single byte in the prefix.
  if (context.size() > kMaxContext) return fail(CryptoError::context_too_long());
  // mu = H(tr || M', 64) with M' = 0 || |ctx| || ctx || M.
  const std::uint8_t prefix[2] = {0, static_cast<std::uint8_t>(context.size())};
  std::array<std::uint8_t, kMuBytes> mu;
  Shake256 h;
  // The length byte fixes where the context ends; without it, context "ab" with message "c" would
  // hash like "a" with "bc".
  h.absorb(tr_).absorb(prefix).absorb(context).absorb(message);
  std::move(h).finalize().squeeze(mu);

  auto e = std::make_unique<Expanded<kMlDsa65>>();
  expand<kMlDsa65>(seed_.view(), *e);
  return sign_mu<kMlDsa65>(*e, mu, randomness);
}

}  // namespace marvek::crypto::mldsa
