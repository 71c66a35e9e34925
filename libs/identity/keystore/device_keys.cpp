/*
 * Makes device, device-signing and identity keys, either from fresh random seeds or from seeds
 * that were read back. The generating functions only draw the seeds and then use the same
 * derivation as the read-back path, so equal seeds give equal public keys on both. Seeds are
 * passed by value and moved along, which leaves one owner at a time.
 */
#include "identity/keystore/device_keys.hpp"

#include "crypto/kem/xwing.hpp"
#include "identity/crypto/composite.hpp"

namespace marvek::identity {

// Sits in the outer namespace because DeviceKeys names this function as its friend there; it needs
// the private constructor and fields.
Result<DeviceKeys, IdentityError> device_keys_from_seeds_impl(const DeviceId& device_id,
                                                              std::uint32_t key_epoch,
                                                              SecretArray<32> ed25519_seed,
                                                              SecretArray<32> xwing_seed) {
  // Epochs start at 1. Zero is refused before any key is derived, so no DeviceKeys object ever
  // carries it.
  if (key_epoch == 0) return fail(IdentityError::malformed("key epoch 0"));
  auto kem = marvek::crypto::xwing::DecapsulationKey::from_seed(xwing_seed.view());
  if (!kem) return fail(IdentityError::crypto());
  DeviceKeys keys;
  keys.public_.device_id = device_id;
  keys.public_.key_epoch = key_epoch;
  // Both public keys are derived while the seeds are still here; the moves come last because they
  // empty the parameters.
  keys.public_.signature_key = crypto::ed25519_public_key(ed25519_seed.view());
  keys.public_.kem_key = kem->public_key();
  keys.ed25519_seed_ = std::move(ed25519_seed);
  keys.xwing_seed_ = std::move(xwing_seed);
  return keys;
}

}  // namespace marvek::identity

namespace marvek::identity::keystore {

Result<SeedPair, IdentityError> random_seed_pair(const crypto::RandomSource& random) {
  // If the second draw fails, the first seed is dropped with this frame and no half pair gets out.
  SecretArray<32> ml_dsa = MARVEK_TRY(crypto::random_32_bytes(random));
  SecretArray<32> ed25519 = MARVEK_TRY(crypto::random_32_bytes(random));
  return SeedPair{std::move(ml_dsa), std::move(ed25519)};
}

CompositePublicKey composite_public_from_seeds(std::span<const std::uint8_t, 32> ml_dsa_seed,
                                               std::span<const std::uint8_t, 32> ed25519_seed) {
  return crypto::composite_public_key(ml_dsa_seed, ed25519_seed);
}

Result<IdentityKey, IdentityError> generate_identity_key(const crypto::RandomSource& random) {
  SeedPair pair = MARVEK_TRY(random_seed_pair(random));
  return IdentityKey::from_seeds(std::move(pair.ml_dsa_seed), std::move(pair.ed25519_seed));
}

SigningKeySeeds generate_device_signing_key(SeedPair pair, SecretArray<32> credential_seed) {
  return device_signing_key_from_seeds(std::move(pair.ml_dsa_seed), std::move(pair.ed25519_seed),
                                       std::move(credential_seed));
}

SigningKeySeeds device_signing_key_from_seeds(SecretArray<32> ml_dsa_seed,
                                              SecretArray<32> ed25519_seed,
                                              SecretArray<32> credential_seed) {
  SigningKeySeeds out;
  // Derivation has to come before the moves below, which take the seeds away from the parameters.
  out.signing_key = composite_public_from_seeds(ml_dsa_seed.view(), ed25519_seed.view());
  out.credential_key = crypto::ed25519_public_key(credential_seed.view());
  out.ml_dsa_seed = std::move(ml_dsa_seed);
  out.ed25519_seed = std::move(ed25519_seed);
  out.credential_seed = std::move(credential_seed);
  return out;
}

Result<DeviceKeys, IdentityError> generate_device_keys(const crypto::RandomSource& random) {
  DeviceId device_id{};
  // The id is drawn before the seeds. With a source of fixed bytes, another order would give
  // another device.
  MARVEK_TRY_VOID(random(device_id));
  SecretArray<32> ed25519 = MARVEK_TRY(crypto::random_32_bytes(random));
  SecretArray<32> xwing = MARVEK_TRY(crypto::random_32_bytes(random));
  // A new device starts at epoch 1, the lowest value the derivation accepts.
  return device_keys_from_seeds(device_id, 1, std::move(ed25519), std::move(xwing));
}

Result<DeviceKeys, IdentityError> device_keys_from_seeds(const DeviceId& device_id,
                                                         std::uint32_t key_epoch,
                                                         SecretArray<32> ed25519_seed,
                                                         SecretArray<32> xwing_seed) {
  return device_keys_from_seeds_impl(device_id, key_epoch, std::move(ed25519_seed),
                                     std::move(xwing_seed));
}

}  // namespace marvek::identity::keystore
