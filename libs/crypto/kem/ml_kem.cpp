/*
 * Implements key generation, encapsulation and decapsulation over polynomials of 256 coefficients
 * mod 3329. Sampling or decoding fills a polynomial, ntt moves it into the form multiply_add works
 * on, inverse_ntt brings products back, and compress and encode turn results into bytes. Key
 * generation stores its vectors still transformed, so later calls decode them and multiply at
 * once. Decapsulation runs pke_decrypt and then pke_encrypt again to compare ciphertexts, which
 * works only because encryption is a fixed function of key, message and coins.
 */
#include "crypto/kem/ml_kem.hpp"

#include <algorithm>

#include "crypto/keccak.hpp"

namespace marvek::crypto::mlkem {
namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr std::uint32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;  // 256 coefficients of 12 bits
constexpr std::size_t kVectorBytes = kK * kPolyBytes;
// 256 values of d bits fill 32 * d bytes, so u takes 3 * 320 = 960 bytes and v the 128 that
// follow.
constexpr std::size_t kUBytes = kK * 32 * kDu;
constexpr std::size_t kCbdBytes = 128;  // 64 * eta for eta = 2

static_assert(kEncapsulationKeySize == kVectorBytes + 32);
static_assert(kCiphertextSize == kUBytes + 32 * kDv);
static_assert(kDecapsulationKeySize == kVectorBytes + kEncapsulationKeySize + 64);

using Poly = std::array<std::uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;

// Wipes a value that held secret-derived data when it leaves scope.
template <class T>
class Wiped {
 public:
  Wiped() = default;
  // Copying is deleted so that no second copy of the value can be made through the wrapper by
  // accident.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  // This clears just the bytes inside the object, so T must hold its data inline, as std::array
  // does; for a T that owns heap memory the pointed-to data would stay.
  ~Wiped() { secure_wipe(&value, sizeof(T)); }
  // The zero fill matters beyond tidiness: u, v and w are used as accumulators by multiply_add
  // without being cleared first.
  T value{};
};

// Reduction of x < 2^32 to [0, q) without branches: the Barrett quotient estimate is at most one
// short, and the final correction is a mask.
constexpr std::uint32_t kBarrett = static_cast<std::uint32_t>((std::uint64_t{1} << 32) / kQ);

constexpr std::uint32_t csub(std::uint32_t a) {
  // a in [0, 2q): subtract q when a >= q.
  const std::uint32_t t = a - kQ;
  // When a < q the subtraction wraps and sets bit 31, which becomes an all-ones mask that adds q
  // back. For a = 3330, t is 1 and stays 1; for a = 5, t wraps and the mask restores 5.
  return t + ((0u - (t >> 31)) & kQ);
}

constexpr std::uint16_t reduce(std::uint32_t x) {
  // The estimate can fall short: x = 3329 gives quotient 0 and remainder 3329, which csub then
  // turns into 0.
  const auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * kBarrett) >> 32);
  return static_cast<std::uint16_t>(csub(x - quotient * kQ));
}

// floor(x / q) for x < 2^32, without a division instruction.
constexpr std::uint32_t div_q(std::uint32_t x) {
  std::uint32_t quotient = static_cast<std::uint32_t>((std::uint64_t{x} * kBarrett) >> 32);
  const std::uint32_t rest = x - quotient * kQ;
  // rest in [0, 2q): one more when rest >= q.
  quotient += 1 ^ ((rest - kQ) >> 31);
  return quotient;
}

// Both operands must already be below q, so that the sum stays in the [0, 2q) range csub accepts.
constexpr std::uint16_t add(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(csub(std::uint32_t{a} + b));
}
constexpr std::uint16_t sub(std::uint16_t a, std::uint16_t b) {
  // Adding q first keeps the difference from going negative: for reduced operands the argument
  // lies between 1 and 2q - 1.
  return static_cast<std::uint16_t>(csub(std::uint32_t{a} + kQ - b));
}
constexpr std::uint16_t mul(std::uint16_t a, std::uint16_t b) {
  return reduce(std::uint32_t{a} * b);
}

// Plain % and a loop over the exponent are acceptable here because the function only fills the
// constexpr tables below, at compile time.
constexpr std::uint16_t pow_mod(std::uint32_t base, unsigned e) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i) r = r * base % kQ;
  return static_cast<std::uint16_t>(r);
}

// Reverses the low seven bits, so 1 becomes 64 and 3 (binary 0000011) becomes 96.
constexpr unsigned bitrev7(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// zeta^BitRev7(i) for the transform, and zeta^(2 BitRev7(i) + 1) for the base multiplication,
// with zeta = 17. Indexed by public loop counters only.
constexpr std::array<std::uint16_t, 128> kZetas = [] {
  std::array<std::uint16_t, 128> z{};
  for (unsigned i = 0; i < 128; ++i) z[i] = pow_mod(17, bitrev7(i));
  return z;
}();
constexpr std::array<std::uint16_t, 128> kGammas = [] {
  std::array<std::uint16_t, 128> g{};
  for (unsigned i = 0; i < 128; ++i) g[i] = pow_mod(17, 2 * bitrev7(i) + 1);
  return g;
}();
// Check: 128 * 3303 = 422784 = 127 * 3329 + 1.
constexpr std::uint16_t kInverse128 = 3303;  // 128^-1 mod q

// In-place forward transform with coefficients below q on entry and exit. The layers use 1, 2, 4
// up to 64 blocks, so k runs through entries 1 to 127 of kZetas. Halving stops at length 2, which
// leaves 128 pairs instead of 256 separate values; multiply_add therefore multiplies pair by pair.
void ntt(Poly& f) {
  unsigned k = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[k++];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = mul(zeta, f[j + len]);
        // The upper half is written first because both results need the old f[j].
        f[j + len] = sub(f[j], t);
        f[j] = add(f[j], t);
      }
    }
  }
}

// Undoes ntt by taking the layers in opposite order and reading kZetas backwards from 127. No
// table of inverses is needed: mirrored entries of a layer multiply to 17^128 = -1, for example
// exponents 32 and 96 at k = 2 and 3, and the swapped operands of sub absorb that minus sign.
void inverse_ntt(Poly& f) {
  unsigned k = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[k--];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = f[j];
        f[j] = add(t, f[j + len]);
        f[j + len] = mul(zeta, sub(f[j + len], t));
      }
    }
  }
  // Each of the seven layers doubled the values, so a factor of 2^7 = 128 has to be divided out.
  for (auto& c : f) c = mul(c, kInverse128);
}

// acc += a * b in the transform domain.
void multiply_add(Poly& acc, const Poly& a, const Poly& b) {
  // Each pair is a polynomial of degree one, multiplied modulo X^2 - kGammas[i], which is why a1 *
  // b1 folds back into c0.
  for (int i = 0; i < 128; ++i) {
    const std::uint32_t a0 = a[2 * i], a1 = a[2 * i + 1], b0 = b[2 * i], b1 = b[2 * i + 1];
    // a1 * b1 is reduced before mul because mul takes 16-bit operands. The outer sum is at most
    // 3328^2 + 3328, and the one for c1 at most 2 * 3328^2, so neither overflows 32 bits before
    // its single reduction.
    const std::uint16_t c0 = reduce(a0 * b0 + mul(reduce(a1 * b1), kGammas[i]));
    const std::uint16_t c1 = reduce(a0 * b1 + a1 * b0);
    acc[2 * i] = add(acc[2 * i], c0);
    acc[2 * i + 1] = add(acc[2 * i + 1], c1);
  }
}

void add_to(Poly& acc, const Poly& b) {
  for (int i = 0; i < kN; ++i) acc[i] = add(acc[i], b[i]);
}

// Uniform sampling of a transform-domain polynomial from SHAKE128(rho || j || i). Public data:
// the rejection branches depend on the public seed only.
void sample_ntt(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) {
  const std::uint8_t index[2] = {j, i};
  Shake128 xof;
  xof.absorb(rho).absorb(index);
  ShakeReader reader = std::move(xof).finalize();
  std::array<std::uint8_t, Shake128::kRate> block;
  int n = 0;
  while (n < kN) {
    reader.squeeze(block);
    // The SHAKE128 rate is 168 bytes, a multiple of 3, so a block yields 56 triples and 112
    // candidates with no bytes to carry over. At least three blocks are needed for 256
    // coefficients.
    for (std::size_t p = 0; p + 3 <= block.size() && n < kN; p += 3) {
      // Three bytes hold two 12-bit candidates: 0x01, 0x23, 0x45 give d1 = 0x301 and d2 = 0x452.
      const std::uint16_t d1 = static_cast<std::uint16_t>(block[p] | (block[p + 1] & 0x0F) << 8);
      const std::uint16_t d2 = static_cast<std::uint16_t>(block[p + 1] >> 4 | block[p + 2] << 4);
      // Values from 3329 to 4095 are dropped rather than reduced, since reducing them would make
      // small coefficients more likely.
      if (d1 < kQ) out[n++] = d1;
      // d1 may just have filled the last slot, so n is tested again before writing.
      if (d2 < kQ && n < kN) out[n++] = d2;
    }
  }
}

void generate_matrix(Matrix& a, std::span<const std::uint8_t, 32> rho) {
  for (std::uint8_t i = 0; i < kK; ++i) {
    // The column index is absorbed before the row index. Key generation reads a[i][j] and
    // encryption a[j][i], so changing this order for one of them would break decryption.
    for (std::uint8_t j = 0; j < kK; ++j) sample_ntt(a[i][j], rho, j, i);
  }
}

// The centred binomial distribution with eta = 2 over PRF(seed, nonce) = SHAKE256(seed || nonce).
void sample_cbd(Poly& out, std::span<const std::uint8_t, 32> seed, std::uint8_t nonce) {
  // Each byte supplies two coefficients, so 128 bytes fill the polynomial exactly.
  Wiped<std::array<std::uint8_t, kCbdBytes>> buf;
  Shake256 prf;
  prf.absorb(seed).absorb(ByteView(&nonce, 1));
  std::move(prf).finalize().squeeze(buf.value);
  for (std::size_t b = 0; b < kCbdBytes; ++b) {
    const std::uint32_t byte = buf.value[b];
    // Each nibble gives one coefficient: (bit0 + bit1) - (bit2 + bit3).
    const std::uint32_t sums = (byte & 0x55) + ((byte >> 1) & 0x55);
    for (int h = 0; h < 2; ++h) {
      const std::uint32_t x = (sums >> (4 * h)) & 3, y = (sums >> (4 * h + 2)) & 3;
      // Negative results are stored mod q: the nibble 0x3 gives 2, while 0xC gives x = 0, y = 2
      // and is stored as 3327.
      out[2 * b + h] = static_cast<std::uint16_t>(csub(x + kQ - y));
    }
  }
}

// ByteEncode_d / ByteDecode_d: little-endian packing of d-bit values.
template <int D>
void encode(std::span<std::uint8_t> out, const Poly& f) {
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    // Values must be below 2^D, or their high bits would run into the next value. With D = 4, the
    // values 3 and 10 become the byte 0xA3.
    acc |= std::uint64_t{f[i]} << bits;
    bits += D;
    // At most 7 bits remain after this loop, so acc never fills up. The total of 256 * D bits is a
    // whole number of bytes, so nothing is left to flush at the end.
    while (bits >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// Reads exactly 32 * D bytes, which the caller's span must provide. With D = 12 the results can
// reach 4095, above q.
template <int D>
void decode(Poly& f, std::span<const std::uint8_t> in) {
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t p = 0;
  for (int i = 0; i < kN; ++i) {
    while (bits < D) {
      acc |= std::uint64_t{in[p++]} << bits;
      bits += 8;
    }
    f[i] = static_cast<std::uint16_t>(acc & ((1u << D) - 1));
    acc >>= D;
    bits -= D;
  }
}

// Compress_d(x) = round(2^d x / q) mod 2^d, and its inverse.
template <int D>
void compress(Poly& f) {
  for (auto& c : f) {
    // Adding q / 2 turns the floor of div_q into rounding. The mask then wraps the top of the
    // range: for D = 4, c = 3328 gives 54912 / 3329 = 16, which becomes 0.
    const std::uint32_t scaled = (std::uint32_t{c} << D) + kQ / 2;
    c = static_cast<std::uint16_t>(div_q(scaled) & ((1u << D) - 1));
  }
}

template <int D>
void decompress(Poly& f) {
  // Rounds c * q / 2^D to the nearest integer and stays below q. For D = 1 a set bit becomes 1665,
  // about half of q.
  for (auto& c : f) c = static_cast<std::uint16_t>((std::uint32_t{c} * kQ + (1u << (D - 1))) >> D);
}

// A decoded 12-bit vector, reduced mod q (a value of our own decapsulation key is below q).
void decode_vector(PolyVec& v, std::span<const std::uint8_t> in) {
  for (int i = 0; i < kK; ++i) {
    decode<12>(v[i], in.subspan(i * kPolyBytes, kPolyBytes));
    // One conditional subtraction is enough because 4095 < 2q; for example 3330 becomes 1.
    for (auto& c : v[i]) c = static_cast<std::uint16_t>(csub(c));
  }
}

void encode_vector(std::span<std::uint8_t> out, const PolyVec& v) {
  for (int i = 0; i < kK; ++i) encode<12>(out.subspan(i * kPolyBytes, kPolyBytes), v[i]);
}

// K-PKE encryption of the 32-byte message under ek with the coins r; writes the ciphertext.
void pke_encrypt(std::span<std::uint8_t, kCiphertextSize> out, ByteView ek,
                 std::span<const std::uint8_t, 32> message, std::span<const std::uint8_t, 32> r) {
  PolyVec t_hat;
  decode_vector(t_hat, ek.first(kVectorBytes));
  Matrix a;
  generate_matrix(a, ek.subspan<kVectorBytes, 32>());

  Wiped<PolyVec> y, e1;
  Wiped<Poly> e2, mu;
  // Every polynomial needs its own nonce under the same r: 0 to 2 for y, 3 to 5 for e1 and 6 for
  // e2. A repeat would make two of them equal.
  std::uint8_t nonce = 0;
  for (int i = 0; i < kK; ++i) sample_cbd(y.value[i], r, nonce++);
  for (int i = 0; i < kK; ++i) sample_cbd(e1.value[i], r, nonce++);
  sample_cbd(e2.value, r, nonce);
  // Only y is multiplied, so only y is transformed; e1 and e2 are added after the inverse
  // transform.
  for (auto& p : y.value) ntt(p);

  Wiped<PolyVec> u;
  for (int i = 0; i < kK; ++i) {
    // u = A^T y: row i takes column i of A.
    for (int j = 0; j < kK; ++j) multiply_add(u.value[i], a[j][i], y.value[j]);
    inverse_ntt(u.value[i]);
    add_to(u.value[i], e1.value[i]);
  }
  Wiped<Poly> v;
  for (int j = 0; j < kK; ++j) multiply_add(v.value, t_hat[j], y.value[j]);
  inverse_ntt(v.value);
  add_to(v.value, e2.value);
  // Each message bit becomes one coefficient, 0 or 1665, far enough apart to survive the small
  // noise added around it.
  decode<1>(mu.value, message);
  decompress<1>(mu.value);
  add_to(v.value, mu.value);

  for (int i = 0; i < kK; ++i) {
    compress<kDu>(u.value[i]);
    encode<kDu>(std::span(out).subspan(i * 32 * kDu, 32 * kDu), u.value[i]);
  }
  compress<kDv>(v.value);
  encode<kDv>(std::span(out).subspan(kUBytes), v.value);
}

// Computes v minus the product of s_hat and u, which leaves the message coefficients plus small
// noise. The lengths must have been checked by the caller.
void pke_decrypt(std::span<std::uint8_t, 32> message, ByteView dk_pke, ByteView ciphertext) {
  Wiped<PolyVec> s_hat;
  decode_vector(s_hat.value, dk_pke);
  Wiped<PolyVec> u;
  for (int i = 0; i < kK; ++i) {
    decode<kDu>(u.value[i], ciphertext.subspan(i * 32 * kDu, 32 * kDu));
    decompress<kDu>(u.value[i]);
    ntt(u.value[i]);
  }
  Wiped<Poly> v, w;
  decode<kDv>(v.value, ciphertext.subspan(kUBytes));
  decompress<kDv>(v.value);
  for (int i = 0; i < kK; ++i) multiply_add(w.value, s_hat.value[i], u.value[i]);
  inverse_ntt(w.value);
  for (int i = 0; i < kN; ++i) w.value[i] = sub(v.value[i], w.value[i]);
  // Rounding to one bit removes the noise: coefficients from 833 to 2496 give 1, the others 0.
  compress<1>(w.value);
  encode<1>(message, w.value);
}

}  // namespace

KeyPair generate_key_pair(std::span<const std::uint8_t, kSeedSize> d,
                          std::span<const std::uint8_t, kSeedSize> z) {
  const std::uint8_t k = kK;
  Wiped<std::array<std::uint8_t, 64>> rho_sigma;
  // The parameter byte 3 is hashed after d, so the same d under another kK would give unrelated
  // seeds.
  sha3_512({d, ByteView(&k, 1)}, rho_sigma.value);
  const auto rho = std::span<const std::uint8_t>(rho_sigma.value).first<32>();
  const auto sigma = std::span<const std::uint8_t>(rho_sigma.value).last<32>();

  Matrix a;
  generate_matrix(a, rho);
  Wiped<PolyVec> s, e;
  std::uint8_t nonce = 0;
  for (int i = 0; i < kK; ++i) sample_cbd(s.value[i], sigma, nonce++);
  for (int i = 0; i < kK; ++i) sample_cbd(e.value[i], sigma, nonce++);
  for (auto& p : s.value) ntt(p);
  for (auto& p : e.value) ntt(p);

  PolyVec t;
  for (int i = 0; i < kK; ++i) {
    // The sum starts from the transformed e, so t = A s + e is formed without leaving the
    // transform domain, and both t and s are stored that way.
    t[i] = e.value[i];
    for (int j = 0; j < kK; ++j) multiply_add(t[i], a[i][j], s.value[j]);
  }

  KeyPair pair;
  pair.encapsulation_key.resize(kEncapsulationKeySize);
  encode_vector(std::span(pair.encapsulation_key).first(kVectorBytes), t);
  std::copy(rho.begin(), rho.end(), pair.encapsulation_key.begin() + kVectorBytes);

  // dk = dk_pke || ek || H(ek) || z
  pair.decapsulation_key = SecretBytes(kDecapsulationKeySize);
  // The parts start at offsets 0, 1152, 2336 and 2368; decapsulate slices the key at the same
  // places.
  const auto dk = pair.decapsulation_key.mutable_view();
  encode_vector(dk.first(kVectorBytes), s.value);
  std::copy(pair.encapsulation_key.begin(), pair.encapsulation_key.end(),
            dk.begin() + kVectorBytes);
  const auto h = sha3_256({pair.encapsulation_key});
  std::copy(h.begin(), h.end(), dk.begin() + kVectorBytes + kEncapsulationKeySize);
  std::copy(z.begin(), z.end(), dk.begin() + kVectorBytes + kEncapsulationKeySize + 32);
  return pair;
}

Result<void, CryptoError> check_encapsulation_key(ByteView encapsulation_key) {
  if (encapsulation_key.size() != kEncapsulationKeySize) {
    return fail(CryptoError::length("ML-KEM encapsulation key", kEncapsulationKeySize,
                                    encapsulation_key.size()));
  }
  // Public data: an early exit reveals nothing.
  for (std::size_t p = 0; p < kVectorBytes; p += 3) {
    const std::uint32_t b0 = encapsulation_key[p], b1 = encapsulation_key[p + 1],
                        b2 = encapsulation_key[p + 2];
    // Bytes 0x00, 0x0D decode to 3328 and pass, while 0x01, 0x0D decode to 3329 and are refused.
    if ((b0 | (b1 & 0x0F) << 8) >= kQ || (b1 >> 4 | b2 << 4) >= kQ) {
      return fail(CryptoError::invalid_public_key());
    }
  }
  return {};
}

Result<Encapsulation, CryptoError> encapsulate(ByteView encapsulation_key,
                                               std::span<const std::uint8_t, kSeedSize> m) {
  MARVEK_TRY_VOID(check_encapsulation_key(encapsulation_key));
  const auto h = sha3_256({encapsulation_key});
  Wiped<std::array<std::uint8_t, 64>> k_r;
  // Hashing the key's hash along with m ties both outputs to this key: the first 32 bytes are the
  // shared secret, the last 32 the encryption coins.
  sha3_512({m, h}, k_r.value);
  Encapsulation out;
  out.ciphertext.resize(kCiphertextSize);
  pke_encrypt(std::span<std::uint8_t, kCiphertextSize>(out.ciphertext), encapsulation_key, m,
              std::span<const std::uint8_t>(k_r.value).last<32>());
  out.shared_secret = SharedSecret(std::span<const std::uint8_t>(k_r.value).first<32>());
  return out;
}

Result<SharedSecret, CryptoError> decapsulate(std::span<const std::uint8_t> decapsulation_key,
                                              ByteView ciphertext) {
  // Both sizes are checked before the slicing below and in pke_decrypt, which assumes full-length
  // input.
  if (decapsulation_key.size() != kDecapsulationKeySize) {
    return fail(CryptoError::length("ML-KEM decapsulation key", kDecapsulationKeySize,
                                    decapsulation_key.size()));
  }
  if (ciphertext.size() != kCiphertextSize) {
    return fail(CryptoError::length("ML-KEM ciphertext", kCiphertextSize, ciphertext.size()));
  }
  const ByteView dk_pke = decapsulation_key.first(kVectorBytes);
  const ByteView ek = decapsulation_key.subspan(kVectorBytes, kEncapsulationKeySize);
  const auto h = decapsulation_key.subspan<kVectorBytes + kEncapsulationKeySize, 32>();
  const auto z = decapsulation_key.subspan<kVectorBytes + kEncapsulationKeySize + 32, 32>();
  // The key's own hash check: a corrupted key is refused rather than used.
  const auto ek_hash = sha3_256({ek});
  if (!std::equal(h.begin(), h.end(), ek_hash.begin())) {
    return fail(CryptoError::invalid_private_key());
  }

  Wiped<std::array<std::uint8_t, 32>> message;
  pke_decrypt(message.value, dk_pke, ciphertext);
  Wiped<std::array<std::uint8_t, 64>> k_r;
  // Repeats the derivation in encapsulate with the decrypted message, so an honest ciphertext is
  // reproduced byte for byte.
  sha3_512({message.value, h}, k_r.value);
  Wiped<std::array<std::uint8_t, kCiphertextSize>> again;
  pke_encrypt(again.value, ek, message.value, std::span<const std::uint8_t>(k_r.value).last<32>());

  // The rejection secret is computed on each call, not just on a mismatch, so the work does not
  // show which secret is returned.
  Wiped<std::array<std::uint8_t, 32>> rejection;
  Shake256 j;
  j.absorb(z).absorb(ciphertext);
  std::move(j).finalize().squeeze(rejection.value);

  // Select without a branch: mask is all ones when the ciphertexts differ.
  std::uint8_t diff = 0;
  // Differences are gathered over the full length with no early exit.
  for (std::size_t i = 0; i < kCiphertextSize; ++i) diff |= again.value[i] ^ ciphertext[i];
  // diff = 0 gives 255 >> 8 = 0 and mask 0; diff = 1 gives 256 >> 8 = 1, negated to 0xFF.
  const auto mask = static_cast<std::uint8_t>(-static_cast<int>((std::uint32_t{diff} + 0xFF) >> 8));
  std::array<std::uint8_t, 32> chosen;
  for (int i = 0; i < 32; ++i) {
    chosen[i] = static_cast<std::uint8_t>((k_r.value[i] & ~mask) | (rejection.value[i] & mask));
  }
  SharedSecret out{std::span<const std::uint8_t, 32>(chosen)};
  // chosen is a plain array without a Wiped wrapper, so it has to be cleared by hand.
  secure_wipe(chosen.data(), chosen.size());
  return out;
}

}  // namespace marvek::crypto::mlkem
