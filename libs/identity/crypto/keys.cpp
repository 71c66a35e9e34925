/*
 * Builds signing keys from 32-byte seeds: an identity key from two given seeds, and a
 * device-signing key from three fresh ones together with the certificate issued for it under the
 * identity key.
 */
#include "identity/crypto/keys.hpp"

#include "identity/codec/certificates.hpp"
#include "identity/crypto/composite.hpp"

namespace marvek::identity {

IdentityKey IdentityKey::from_seeds(SecretArray<32> ml_dsa_seed, SecretArray<32> ed25519_seed) {
  IdentityKey key;
  key.public_key_ = crypto::composite_public_key(ml_dsa_seed.view(), ed25519_seed.view());
  key.fingerprint_ = crypto::identity_fingerprint(key.public_key_);
  // Moved only after the public key is derived, since a moved-from seed must not be read.
  key.ml_dsa_seed_ = std::move(ml_dsa_seed);
  key.ed25519_seed_ = std::move(ed25519_seed);
  return key;
}

}  // namespace marvek::identity

namespace marvek::identity::crypto {

Result<DeviceSigningKey, IdentityError> create_device_signing_key(const IdentityKey& identity_key,
                                                                  std::uint64_t issued_at,
                                                                  const RandomSource& random) {
  // The draw order is ML-DSA, Ed25519, credential, and then the certificate issuer gets the same
  // source. A source with fixed bytes gives the same key only while this order stands.
  SecretArray<32> ml_dsa_seed = MARVEK_TRY(random_32_bytes(random));
  SecretArray<32> ed25519_seed = MARVEK_TRY(random_32_bytes(random));
  SecretArray<32> credential_seed = MARVEK_TRY(random_32_bytes(random));
  const CompositePublicKey signing_key =
      composite_public_key(ml_dsa_seed.view(), ed25519_seed.view());
  const Ed25519PublicKey credential_key = ed25519_public_key(credential_seed.view());
  DeviceSigningCertificate certificate = MARVEK_TRY(codec::issue_device_signing_certificate(
      identity_key, signing_key, credential_key, 1, issued_at, random));
  return DeviceSigningKey(std::move(ml_dsa_seed), std::move(ed25519_seed),
                          std::move(credential_seed), std::move(certificate));
}

}  // namespace marvek::identity::crypto
