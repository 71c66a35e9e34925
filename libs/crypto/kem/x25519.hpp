#pragma once

// X25519 (RFC 7748) through libsodium.

#include <array>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::x25519 {

inline constexpr std::size_t kKeySize = 32;

// The public key of a private key (the base-point multiple).
Result<std::array<std::uint8_t, kKeySize>, CryptoError> public_key(
    std::span<const std::uint8_t, kKeySize> private_key);

struct Exchange {
  std::array<std::uint8_t, kKeySize> public_key;  // of the private key
  SecretArray<kKeySize> shared_secret;
};

// The shared value with a peer, and the private key's own public key; an all-zero shared value
// (a low-order peer key) is `InvalidPublicKey`.
Result<Exchange, CryptoError> exchange(std::span<const std::uint8_t, kKeySize> private_key,
                                       std::span<const std::uint8_t, kKeySize> peer_public_key);

}  // namespace marvek::crypto::x25519
