#include "identity/recovery/creation.hpp"

#include <fmt/format.h>

#include "identity/recovery/recovery_key.hpp"

namespace marvek::identity::recovery {

namespace {

// The writer's error with its system error number, as every error the crypto worker shows.
std::string io_text(const IoError& error) {
  if (error.os_error() != 0)
    return fmt::format("{} (os error {})", error.message(), error.os_error());
  return error.message();
}

}  // namespace

std::string CreationError::message() const {
  switch (kind_) {
    case Kind::Identity:
      return identity_.message();
    case Kind::SaveKeystore:
      return "cannot save the keystore: " + io_text(io_);
    case Kind::KeepRecoveryKey:
      return "cannot keep the recovery key: " + io_text(io_);
  }
  return {};
}

std::string CreationError::debug() const {
  switch (kind_) {
    case Kind::Identity:
      return fmt::format("Identity({})", identity_.debug());
    case Kind::SaveKeystore:
      return fmt::format("SaveKeystore({})", io_.debug());
    case Kind::KeepRecoveryKey:
      return fmt::format("KeepRecoveryKey({})", io_.debug());
  }
  return {};
}

namespace {

Result<NewIdentity, IdentityError> make_identity(std::string_view device_name, std::uint64_t now,
                                                 const crypto::RandomSource& random) {
  IdentityMaterial material = MARVEK_TRY(keystore::create_identity_material(
      device_name, now, keystore::certificate_window(now), random));
  const RecoveryKey recovery_key = MARVEK_TRY(crypto::random_32_bytes(random));
  SealedValue blob = MARVEK_TRY(make_recovery_blob(material.identity_key, recovery_key, random));
  KeyStore key_store = MARVEK_TRY(keystore::key_store_for_new_identity(material));
  key_store.set_recovery_blob(std::move(blob));
  // The identity key's seeds leave with `material`; from here they exist only in the blob.
  return NewIdentity{std::move(key_store), recovery_key_text(recovery_key)};
}

}  // namespace

Result<NewIdentity, CreationError> create_identity(CreationStore& store,
                                                   std::string_view device_name, std::uint64_t now,
                                                   const crypto::RandomSource& random) {
  auto made = make_identity(device_name, now, random);
  if (!made) return fail(CreationError::identity(made.error()));
  NewIdentity identity = std::move(*made);
  // "recovery" goes first: a run killed between the two writes must never leave a key store
  // whose recovery key nobody kept. A lone "recovery" is ignored at start and replaced by the
  // next creation.
  if (auto kept = store.write_sealed_file(kRecoveryFile, identity.recovery_text.view()); !kept) {
    // The write replaces atomically, so a failed one left no file of ours.
    return fail(CreationError::keep_recovery_key(std::move(kept.error())));
  }
  if (auto saved = store.save_keystore(identity.key_store); !saved) {
    (void)store.remove_file(kRecoveryFile);
    return fail(CreationError::save_keystore(std::move(saved.error())));
  }
  return identity;
}

void discard_new_identity(CreationStore& store) {
  // The key store first, so that an interrupted discard never leaves it without "recovery".
  if (store.remove_file(kKeyStoreFile)) (void)store.remove_file(kRecoveryFile);
}

}  // namespace marvek::identity::recovery
