#pragma once

// The two AEADs of the protocols here (AES-128-GCM and ChaCha20-Poly1305) through OpenSSL, one
// message at a time, into buffers the caller owns: a caller that keeps plaintext in a wiped
// buffer never sees it pass through another. Both take a 12-byte nonce and write a 16-byte tag
// after the ciphertext.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::aead {

enum class Algorithm : std::uint8_t { Aes128Gcm, ChaCha20Poly1305 };

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

constexpr std::size_t key_size(Algorithm algorithm) noexcept {
  return algorithm == Algorithm::Aes128Gcm ? 16 : 32;
}

// Writes the ciphertext followed by the tag; `out` holds exactly plaintext + 16 bytes, the key
// `key_size` bytes and the nonce 12 (`Length` otherwise).
Result<void, CryptoError> seal(Algorithm algorithm, ByteView key, ByteView nonce, ByteView aad,
                               ByteView plaintext, std::span<std::uint8_t> out);

// Checks the tag and writes the plaintext; `out` holds exactly ciphertext - 16 bytes (`Length`
// otherwise). A ciphertext shorter than the tag or a tag that does not verify is
// `AuthenticationFailure`, and `out` is wiped.
Result<void, CryptoError> open(Algorithm algorithm, ByteView key, ByteView nonce, ByteView aad,
                               ByteView ciphertext, std::span<std::uint8_t> out);

}  // namespace marvek::crypto::aead
