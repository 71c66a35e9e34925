#pragma once

// ML-DSA (FIPS 204), the module-lattice signature scheme. Verification of the pure form with a
// context string; the parameter sets share one implementation, selected by `Params`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::mldsa {

inline constexpr std::int32_t kQ = 8'380'417;
inline constexpr std::size_t kMaxContext = 255;
inline constexpr std::size_t kMuBytes = 64;

enum class ParamSet : std::uint8_t { MlDsa44, MlDsa65 };

struct Params {
  ParamSet set;
  std::string_view name;
  int k;  // rows of the matrix
  int l;  // columns of the matrix
  int eta;
  int tau;    // nonzero coefficients of the challenge
  int omega;  // most hint bits
  std::int32_t gamma1;
  std::int32_t gamma2;
  std::size_t c_tilde_bytes;  // lambda / 4

  constexpr int beta() const { return tau * eta; }
  // Bits per coefficient of z: bitlen(2 * gamma1 - 1).
  constexpr int z_bits() const { return gamma1 == (1 << 17) ? 18 : 20; }
  // Bits per coefficient of w1: bitlen((q - 1) / (2 * gamma2) - 1).
  constexpr int w1_bits() const { return gamma2 == (kQ - 1) / 88 ? 6 : 4; }
  constexpr std::size_t public_key_size() const { return 32 + 320 * static_cast<std::size_t>(k); }
  constexpr std::size_t signature_size() const {
    return c_tilde_bytes + static_cast<std::size_t>(l) * 32 * z_bits() +
           static_cast<std::size_t>(omega + k);
  }
};

inline constexpr Params kMlDsa44{ParamSet::MlDsa44, "ML-DSA-44",   4, 4, 2, 39, 80,
                                 1 << 17,           (kQ - 1) / 88, 32};
inline constexpr Params kMlDsa65{ParamSet::MlDsa65, "ML-DSA-65",   6, 5, 4, 49, 55,
                                 1 << 19,           (kQ - 1) / 32, 48};

static_assert(kMlDsa44.public_key_size() == 1312 && kMlDsa44.signature_size() == 2420);
static_assert(kMlDsa65.public_key_size() == 1952 && kMlDsa65.signature_size() == 3309);

// Verifies `signature` over `message` with `context` (at most 255 bytes) under `public_key`.
// Verification sees only public data, so it is not written to be constant-time.
Result<void, CryptoError> verify(const Params& params, ByteView public_key, ByteView message,
                                 ByteView context, ByteView signature);

class VerifyingKey;
// The same answer as verify() under the key it was prepared from.
Result<void, CryptoError> verify(const VerifyingKey& key, ByteView message, ByteView context,
                                 ByteView signature);

// A public key with its matrix, its NTT(t1 * 2^d) and its hash tr expanded once, for checking
// many signatures under one key: expanding the matrix is most of a verification. About 36 KiB.
class VerifyingKey {
 public:
  // `Length` when the key is not of the set's size.
  static Result<VerifyingKey, CryptoError> prepare(const Params& params, ByteView public_key);

  VerifyingKey(VerifyingKey&&) noexcept;
  VerifyingKey& operator=(VerifyingKey&&) noexcept;
  ~VerifyingKey();

  const Params& params() const noexcept;

  struct State;  // defined where it is used only

 private:
  explicit VerifyingKey(std::unique_ptr<State> state);
  friend Result<void, CryptoError> verify(const VerifyingKey&, ByteView, ByteView, ByteView);
  std::unique_ptr<State> state_;
};

}  // namespace marvek::crypto::mldsa
