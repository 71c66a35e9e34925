/*
 * Forwards both checks to the crypto library and returns its result unchanged. The fixed-size
 * spans oblige callers to settle key and signature lengths first.
 */
#include "update-verifier/verify.hpp"

#include "crypto/ed25519.hpp"
#include "crypto/ml_dsa.hpp"

namespace marvek::update_verifier::verify {

Result<void, crypto::CryptoError> ed25519_strict(std::span<const std::uint8_t, 32> public_key,
                                                 std::span<const std::uint8_t, 64> signature,
                                                 ByteView message) {
  return crypto::ed25519::verify_strict(public_key, signature, message);
}

Result<void, crypto::CryptoError> ml_dsa_44(std::span<const std::uint8_t, 1312> public_key,
                                            std::span<const std::uint8_t, 2420> signature,
                                            ByteView message) {
  // ML-DSA binds the context into what is signed, so a signature made under a different context
  // fails even with the right key and message.
  return crypto::mldsa::verify(crypto::mldsa::kMlDsa44, public_key, message,
                               as_bytes(kMlDsaContext), signature);
}

}  // namespace marvek::update_verifier::verify
