#pragma once

// ChaCha20-Poly1305 (RFC 8439) through OpenSSL, one message at a time, into buffers the caller
// owns: a caller that keeps plaintext in a wiped buffer never sees it pass through another.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::chacha20poly1305 {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using KeyView = std::span<const std::uint8_t, kKeySize>;
using NonceView = std::span<const std::uint8_t, kNonceSize>;

// Writes the ciphertext followed by the tag; `out` holds exactly plaintext + 16 bytes (`Length`
// otherwise).
Result<void, CryptoError> seal(KeyView key, NonceView nonce, ByteView aad, ByteView plaintext,
                               std::span<std::uint8_t> out);

// Checks the tag and writes the plaintext; `out` holds exactly ciphertext - 16 bytes (`Length`
// otherwise). A ciphertext shorter than the tag or a tag that does not verify is
// `AuthenticationFailure`, and `out` is wiped.
Result<void, CryptoError> open(KeyView key, NonceView nonce, ByteView aad, ByteView ciphertext,
                               std::span<std::uint8_t> out);

}  // namespace marvek::crypto::chacha20poly1305
