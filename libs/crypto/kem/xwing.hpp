#pragma once

// X-Wing, the hybrid key encapsulation of ML-KEM-768 and X25519 with a SHA3-256 combiner (also
// the HPKE KEM 0x647A). A private key is its 32-byte seed; `DecapsulationKey` holds the seed's
// expansion so that repeated decapsulations do not redo the ML-KEM key generation.
//
// X25519 is OpenSSL's. An all-zero X25519 result (a low-order share) is refused: as an invalid
// public key when encapsulating, as a decapsulation failure when decapsulating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::xwing {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 1216;   // the ML-KEM key, then the X25519 key
inline constexpr std::size_t kCiphertextSize = 1120;  // the ML-KEM ciphertext, then X25519's
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kEncapsulationRandomSize = 64;  // 32 for ML-KEM, 32 for X25519

using Seed = SecretArray<kSeedSize>;
using SharedSecret = SecretArray<kSharedSecretSize>;

// The public-key check of the identity records: the size and the ML-KEM modulus check of the
// first 1,184 bytes; the X25519 part is not examined here.
Result<void, CryptoError> check_public_key(ByteView public_key);

class DecapsulationKey {
 public:
  // Key generation from a 32-byte seed (expanded by SHAKE256 to 96 bytes).
  static Result<DecapsulationKey, CryptoError> from_seed(
      std::span<const std::uint8_t, kSeedSize> seed);

  DecapsulationKey(DecapsulationKey&&) noexcept = default;
  DecapsulationKey& operator=(DecapsulationKey&&) noexcept = default;

  // 1,216 bytes.
  const Bytes& public_key() const noexcept { return public_key_; }

  // Any 1,120 bytes decapsulate (ML-KEM rejects implicitly) unless the X25519 share is of low
  // order.
  Result<SharedSecret, CryptoError> decapsulate(ByteView ciphertext) const;

 private:
  DecapsulationKey() = default;
  SecretBytes ml_kem_key_;
  SecretArray<32> x25519_key_;
  Bytes public_key_;
};

struct Encapsulation {
  Bytes ciphertext;  // 1,120 bytes
  SharedSecret shared_secret;
};

Result<Encapsulation, CryptoError> encapsulate(
    ByteView public_key, std::span<const std::uint8_t, kEncapsulationRandomSize> randomness);

// HPKE's DeriveKeyPair for this KEM: the seed is SHAKE256(ikm) truncated to 32 bytes.
Seed derive_seed(ByteView ikm);

}  // namespace marvek::crypto::xwing
