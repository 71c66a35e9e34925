#pragma once

// The private keys of one device and of its identity, made from 32-byte seeds: the device's
// Ed25519 and X-Wing keys, the device-signing key with its credential key, and the identity
// key. Public keys are always derived from the seeds, never stored beside them.

#include <cstdint>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/codec/types.hpp"
#include "identity/crypto/keys.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

// What a device certificate and credential name of a device's keys.
struct DevicePublicKeys {
  DeviceId device_id{};
  std::uint32_t key_epoch = 0;
  Ed25519PublicKey signature_key{};
  Bytes kem_key;  // kKemPublicKeySize bytes
  friend bool operator==(const DevicePublicKeys&, const DevicePublicKeys&) = default;
};

// This device's own keys: the Ed25519 key it signs group messages with and the X-Wing key that
// device links are sealed to. Only `keystore::device_keys_from_seeds` makes one.
class DeviceKeys {
 public:
  DeviceKeys(DeviceKeys&&) noexcept = default;
  DeviceKeys& operator=(DeviceKeys&&) noexcept = default;

  const DeviceId& device_id() const noexcept { return public_.device_id; }
  std::uint32_t key_epoch() const noexcept { return public_.key_epoch; }
  const SecretArray<32>& ed25519_seed() const noexcept { return ed25519_seed_; }
  const SecretArray<32>& xwing_seed() const noexcept { return xwing_seed_; }
  const Ed25519PublicKey& signature_key() const noexcept { return public_.signature_key; }
  const Bytes& kem_key() const noexcept { return public_.kem_key; }
  const DevicePublicKeys& public_keys() const noexcept { return public_; }

 private:
  friend Result<DeviceKeys, IdentityError> device_keys_from_seeds_impl(const DeviceId&,
                                                                       std::uint32_t,
                                                                       SecretArray<32>,
                                                                       SecretArray<32>);
  DeviceKeys() = default;
  DevicePublicKeys public_;
  SecretArray<32> ed25519_seed_;
  SecretArray<32> xwing_seed_;
};

// The three seeds of a device-signing key with the public keys they give, before (or apart
// from) the certificate that names them.
struct SigningKeySeeds {
  SecretArray<32> ml_dsa_seed;
  SecretArray<32> ed25519_seed;
  SecretArray<32> credential_seed;
  CompositePublicKey signing_key;
  Ed25519PublicKey credential_key{};
};

}  // namespace marvek::identity

namespace marvek::identity::keystore {

struct SeedPair {
  SecretArray<32> ml_dsa_seed;
  SecretArray<32> ed25519_seed;
};

// Two fresh seeds for a composite key: ML-DSA-65 first, Ed25519 second.
Result<SeedPair, IdentityError> random_seed_pair(
    const crypto::RandomSource& random = crypto::system_random());

CompositePublicKey composite_public_from_seeds(std::span<const std::uint8_t, 32> ml_dsa_seed,
                                               std::span<const std::uint8_t, 32> ed25519_seed);

Result<IdentityKey, IdentityError> generate_identity_key(
    const crypto::RandomSource& random = crypto::system_random());

// The seeds with the composite `signing_key` and the `credential_key` of the third seed.
SigningKeySeeds generate_device_signing_key(SeedPair pair, SecretArray<32> credential_seed);
// The same, from seeds read back.
SigningKeySeeds device_signing_key_from_seeds(SecretArray<32> ml_dsa_seed,
                                              SecretArray<32> ed25519_seed,
                                              SecretArray<32> credential_seed);

// A random device id, an Ed25519 seed, then an X-Wing seed, key epoch 1.
Result<DeviceKeys, IdentityError> generate_device_keys(
    const crypto::RandomSource& random = crypto::system_random());

// Derives both public keys. Key epoch 0 is `Malformed` "key epoch 0"; a failing X-Wing key
// generation is `Crypto`.
Result<DeviceKeys, IdentityError> device_keys_from_seeds(const DeviceId& device_id,
                                                         std::uint32_t key_epoch,
                                                         SecretArray<32> ed25519_seed,
                                                         SecretArray<32> xwing_seed);

}  // namespace marvek::identity::keystore
