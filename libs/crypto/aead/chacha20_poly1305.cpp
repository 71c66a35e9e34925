/*
 * Forwards to the general AEAD functions with the algorithm fixed to ChaCha20-Poly1305; key and
 * nonce sizes are part of the span types, so among the sizes checked as Length only that of `out`
 * varies at run time.
 */
#include "crypto/aead/chacha20_poly1305.hpp"

#include "crypto/aead/aead.hpp"

namespace marvek::crypto::chacha20poly1305 {

Result<void, CryptoError> seal(KeyView key, NonceView nonce, ByteView aad, ByteView plaintext,
                               std::span<std::uint8_t> out) {
  return aead::seal(aead::Algorithm::ChaCha20Poly1305, key, nonce, aad, plaintext, out);
}

Result<void, CryptoError> open(KeyView key, NonceView nonce, ByteView aad, ByteView ciphertext,
                               std::span<std::uint8_t> out) {
  return aead::open(aead::Algorithm::ChaCha20Poly1305, key, nonce, aad, ciphertext, out);
}

}  // namespace marvek::crypto::chacha20poly1305
