#pragma once

// The private keys that sign identity records: the identity key (exists only while an identity
// is created or recovered) and the device-signing key with its credential key. Each is held as
// 32-byte seeds in wiped buffers and expanded only while a signature is made.

#include <cstdint>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/types.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

class IdentityKey {
 public:
  // Derives the composite public key and its fingerprint from the two seeds.
  static IdentityKey from_seeds(SecretArray<32> ml_dsa_seed, SecretArray<32> ed25519_seed);

  IdentityKey(IdentityKey&&) noexcept = default;
  IdentityKey& operator=(IdentityKey&&) noexcept = default;

  const SecretArray<32>& ml_dsa_seed() const noexcept { return ml_dsa_seed_; }
  const SecretArray<32>& ed25519_seed() const noexcept { return ed25519_seed_; }
  const CompositePublicKey& public_key() const noexcept { return public_key_; }
  const Fingerprint& fingerprint() const noexcept { return fingerprint_; }

 private:
  IdentityKey() = default;
  SecretArray<32> ml_dsa_seed_;
  SecretArray<32> ed25519_seed_;
  CompositePublicKey public_key_;
  Fingerprint fingerprint_{};
};

// The seeds of the composite device-signing key and of the credential key, with the
// device-signing certificate that names their public keys.
class DeviceSigningKey {
 public:
  DeviceSigningKey(SecretArray<32> ml_dsa_seed, SecretArray<32> ed25519_seed,
                   SecretArray<32> credential_seed, DeviceSigningCertificate certificate)
      : ml_dsa_seed_(std::move(ml_dsa_seed)),
        ed25519_seed_(std::move(ed25519_seed)),
        credential_seed_(std::move(credential_seed)),
        certificate_(std::move(certificate)) {}

  DeviceSigningKey(DeviceSigningKey&&) noexcept = default;
  DeviceSigningKey& operator=(DeviceSigningKey&&) noexcept = default;

  const SecretArray<32>& ml_dsa_seed() const noexcept { return ml_dsa_seed_; }
  const SecretArray<32>& ed25519_seed() const noexcept { return ed25519_seed_; }
  const SecretArray<32>& credential_seed() const noexcept { return credential_seed_; }
  const DeviceSigningCertificate& certificate() const noexcept { return certificate_; }

 private:
  SecretArray<32> ml_dsa_seed_;
  SecretArray<32> ed25519_seed_;
  SecretArray<32> credential_seed_;
  DeviceSigningCertificate certificate_;
};

}  // namespace marvek::identity

namespace marvek::identity::crypto {

// Fresh device-signing and credential seeds with their generation-1 certificate, issued at
// `issued_at` under the identity key. On failure the new seeds are wiped as they are dropped.
Result<DeviceSigningKey, IdentityError> create_device_signing_key(
    const IdentityKey& identity_key, std::uint64_t issued_at,
    const RandomSource& random = system_random());

}  // namespace marvek::identity::crypto
