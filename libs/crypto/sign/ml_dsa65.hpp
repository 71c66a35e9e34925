#pragma once

// ML-DSA-65 (FIPS 204) key generation and pure signing; verification is `mldsa::verify` with
// `kMlDsa65`. A private key is its 32-byte seed xi: the secret vectors are expanded from it
// while a signature is made and wiped afterwards. Signing is hedged with caller-supplied
// randomness (all zeros gives the deterministic variant).
//
// Secret data takes no branch and indexes no table, except where FIPS 204 allows it: the
// rejection sampling of the secret vectors and the signing loop's rejections.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/ml_dsa.hpp"

namespace marvek::crypto::mldsa {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kSigningRandomSize = 32;
// The FIPS 204 private-key encoding of ML-DSA-65, which other implementations exchange.
inline constexpr std::size_t kMlDsa65PrivateKeySize = 4032;

class MlDsa65SigningKey {
 public:
  // Key generation: (rho, rho', K) = H(xi || k || l).
  static MlDsa65SigningKey from_seed(std::span<const std::uint8_t, kSeedSize> seed);

  MlDsa65SigningKey(MlDsa65SigningKey&&) noexcept = default;
  MlDsa65SigningKey& operator=(MlDsa65SigningKey&&) noexcept = default;

  // 1,952 bytes.
  const Bytes& public_key() const noexcept { return public_key_; }

  // The 4,032-byte encoding (rho, K, tr, s1, s2, t0), for exchange with other implementations.
  SecretBytes encoded_private_key() const;

  // A 3,309-byte signature of M' = 0 || |context| || context || message; the context is at most
  // 255 bytes.
  Result<Bytes, CryptoError> sign(
      ByteView message, ByteView context,
      std::span<const std::uint8_t, kSigningRandomSize> randomness) const;

 private:
  MlDsa65SigningKey() = default;
  SecretArray<kSeedSize> seed_;
  Bytes public_key_;
  std::array<std::uint8_t, 64> tr_{};  // H(public key)
};

}  // namespace marvek::crypto::mldsa
