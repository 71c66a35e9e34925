#pragma once

// The ring arithmetic, samplers and encodings under ML-DSA. Key generation and signing will
// build on the same pieces; the modular reductions are branch-free so that they can take secret
// operands there.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "crypto/ml_dsa.hpp"

namespace marvek::crypto::mldsa::detail {

inline constexpr int kN = 256;
inline constexpr int kD = 13;  // dropped bits of t

// Coefficients as signed 32-bit integers; the range each function expects or returns is stated.
using Poly = std::array<std::int32_t, kN>;
using HintPoly = std::array<std::uint8_t, kN>;  // 0 or 1 per coefficient

// a * 2^-32 mod q in (-q, q), for |a| < 2^31 * q.
std::int32_t montgomery_reduce(std::int64_t a) noexcept;
// A representative of a mod q in [-6283008, 6283008], for a <= 2^31 - 2^22.
std::int32_t reduce32(std::int32_t a) noexcept;
// Adds q to a negative coefficient.
std::int32_t caddq(std::int32_t a) noexcept;

// Forward transform in place; input |a| < q, output |a| < 9q, in bit-reversed order.
void ntt(Poly& a) noexcept;
// Inverse transform that also multiplies by 2^32, undoing one Montgomery product; output in
// (-q, q).
void inverse_ntt_to_mont(Poly& a) noexcept;
// acc += a * b * 2^-32, coefficient-wise.
void pointwise_acc(Poly& acc, const Poly& a, const Poly& b) noexcept;

// One entry of the matrix A, already in the transform domain: rejection sampling from
// SHAKE128(rho || column || row). Coefficients in [0, q).
void sample_matrix_entry(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t column,
                         std::uint8_t row) noexcept;
// The challenge polynomial: tau coefficients of +-1, the rest 0.
void sample_in_ball(Poly& out, ByteView c_tilde, int tau) noexcept;

// The high bits of r (in [0, q)) corrected by the hint, for the given gamma2.
std::int32_t use_hint(std::int32_t r, bool hint, std::int32_t gamma2) noexcept;

// Little-endian bit packing of `bits`-bit values (FIPS 204 SimpleBitPack / BitPack).
void pack_bits(std::span<const std::uint32_t> values, int bits,
               std::span<std::uint8_t> out) noexcept;
void unpack_bits(ByteView in, int bits, std::span<std::uint32_t> values) noexcept;

template <const Params& P>
struct PublicKey {
  std::array<std::uint8_t, 32> rho;
  std::array<Poly, P.k> t1;  // in [0, 2^10)
};

template <const Params& P>
struct Signature {
  std::array<std::uint8_t, P.c_tilde_bytes> c_tilde;
  std::array<Poly, P.l> z;  // in [-gamma1 + 1, gamma1]
  std::array<HintPoly, P.k> h;
};

// Every byte string of the right length is a public key.
template <const Params& P>
void decode_public_key(std::span<const std::uint8_t, P.public_key_size()> in, PublicKey<P>& out) {
  std::copy_n(in.begin(), 32, out.rho.begin());
  std::array<std::uint32_t, kN> v;
  for (int i = 0; i < P.k; ++i) {
    unpack_bits(in.subspan(32 + 320 * i, 320), 10, v);
    for (int j = 0; j < kN; ++j) out.t1[i][j] = static_cast<std::int32_t>(v[j]);
  }
}

// The hint is the one part whose encoding can be invalid: indices must rise strictly within a
// polynomial, the running counts must not fall or pass omega, and unused slots must be zero.
template <const Params& P>
bool decode_hint(ByteView y, std::array<HintPoly, P.k>& h) {
  std::size_t index = 0;
  for (int i = 0; i < P.k; ++i) {
    h[i].fill(0);
    const std::size_t end = y[P.omega + i];
    if (end < index || end > static_cast<std::size_t>(P.omega)) return false;
    const std::size_t first = index;
    for (; index < end; ++index) {
      if (index > first && y[index - 1] >= y[index]) return false;
      h[i][y[index]] = 1;
    }
  }
  for (; index < static_cast<std::size_t>(P.omega); ++index) {
    if (y[index] != 0) return false;
  }
  return true;
}

template <const Params& P>
bool decode_signature(std::span<const std::uint8_t, P.signature_size()> in, Signature<P>& out) {
  std::copy_n(in.begin(), P.c_tilde_bytes, out.c_tilde.begin());
  constexpr std::size_t kZBytes = 32 * P.z_bits();
  std::array<std::uint32_t, kN> v;
  for (int i = 0; i < P.l; ++i) {
    unpack_bits(in.subspan(P.c_tilde_bytes + kZBytes * i, kZBytes), P.z_bits(), v);
    for (int j = 0; j < kN; ++j) out.z[i][j] = P.gamma1 - static_cast<std::int32_t>(v[j]);
  }
  return decode_hint<P>(in.subspan(P.c_tilde_bytes + kZBytes * P.l), out.h);
}

// The inverse of decode_signature for a signature it produced (hint weight at most omega).
template <const Params& P>
void encode_signature(const Signature<P>& sig, std::span<std::uint8_t, P.signature_size()> out) {
  std::copy(sig.c_tilde.begin(), sig.c_tilde.end(), out.begin());
  constexpr std::size_t kZBytes = 32 * P.z_bits();
  std::array<std::uint32_t, kN> v;
  for (int i = 0; i < P.l; ++i) {
    for (int j = 0; j < kN; ++j) v[j] = static_cast<std::uint32_t>(P.gamma1 - sig.z[i][j]);
    pack_bits(v, P.z_bits(), out.subspan(P.c_tilde_bytes + kZBytes * i, kZBytes));
  }
  auto y = out.subspan(P.c_tilde_bytes + kZBytes * P.l);
  std::fill(y.begin(), y.end(), 0);
  std::size_t index = 0;
  for (int i = 0; i < P.k; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (sig.h[i][j] != 0 && index < static_cast<std::size_t>(P.omega)) {
        y[index++] = static_cast<std::uint8_t>(j);
      }
    }
    y[P.omega + i] = static_cast<std::uint8_t>(index);
  }
}

// Verification from mu = SHAKE256(tr || M', 64), for callers that format M' themselves.
template <const Params& P>
Result<void, CryptoError> verify_mu(std::span<const std::uint8_t, P.public_key_size()> public_key,
                                    std::span<const std::uint8_t, kMuBytes> mu,
                                    std::span<const std::uint8_t, P.signature_size()> signature);

extern template Result<void, CryptoError> verify_mu<kMlDsa44>(
    std::span<const std::uint8_t, kMlDsa44.public_key_size()>,
    std::span<const std::uint8_t, kMuBytes>,
    std::span<const std::uint8_t, kMlDsa44.signature_size()>);
extern template Result<void, CryptoError> verify_mu<kMlDsa65>(
    std::span<const std::uint8_t, kMlDsa65.public_key_size()>,
    std::span<const std::uint8_t, kMuBytes>,
    std::span<const std::uint8_t, kMlDsa65.signature_size()>);

}  // namespace marvek::crypto::mldsa::detail
