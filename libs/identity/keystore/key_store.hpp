#pragma once

// The device's key store: the identity's public key, the verified device-signing certificate,
// this device's own keys with their certificate and credential, and optionally the
// device-signing key, the recovery blob and a held secret. It is checked for consistency
// whenever it is built or read, so a `KeyStore` in memory always holds keys that its
// certificates certify. The key-store transfer carries the shareable part to a linked device.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/sealed_value.hpp"
#include "identity/codec/wire.hpp"
#include "identity/crypto/keys.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"
#include "identity/keystore/device_keys.hpp"

namespace marvek::identity {

inline constexpr std::size_t kMaxKeyStoreSize = 12'746;
inline constexpr std::size_t kMaxLinkDataSize = 4'194'304;
inline constexpr std::size_t kMaxKeyStoreTransferSize = 4'206'965;

// A u32 and 32 secret bytes that a key store may carry; passed on unchanged, never used.
using HeldSecret = codec::NumberedKey;

// The three seeds of a device-signing key as a key store or transfer carries them.
struct SigningSeeds {
  SecretArray<32> ml_dsa_seed;
  SecretArray<32> ed25519_seed;
  SecretArray<32> credential_seed;
};

class KeyStore {
 public:
  KeyStore(KeyStore&&) noexcept = default;
  KeyStore& operator=(KeyStore&&) noexcept = default;

  const CompositePublicKey& identity_key() const noexcept { return authority_.identity_key(); }
  const Fingerprint& fingerprint() const noexcept { return authority_.fingerprint(); }
  const VerifiedDeviceSigningCertificate& signing_certificate() const noexcept {
    return authority_;
  }
  const DeviceKeys& device_keys() const noexcept { return device_keys_; }
  const DeviceCertificate& device_certificate() const noexcept { return certificate_; }
  const DeviceCredential& device_credential() const noexcept { return credential_; }
  // Absent on a device linked without the signing key: it cannot issue certificates.
  const std::optional<DeviceSigningKey>& signing_key() const noexcept { return signing_key_; }
  const std::optional<SealedValue>& recovery_blob() const noexcept { return recovery_blob_; }
  const std::optional<HeldSecret>& held_secret() const noexcept { return held_secret_; }

  void set_recovery_blob(SealedValue blob) { recovery_blob_ = std::move(blob); }
  void set_held_secret(HeldSecret secret) { held_secret_ = std::move(secret); }

 private:
  friend struct KeyStoreAccess;
  KeyStore(VerifiedDeviceSigningCertificate authority, DeviceKeys device_keys,
           DeviceCertificate certificate, DeviceCredential credential)
      : authority_(std::move(authority)),
        device_keys_(std::move(device_keys)),
        certificate_(std::move(certificate)),
        credential_(std::move(credential)) {}
  VerifiedDeviceSigningCertificate authority_;
  DeviceKeys device_keys_;
  DeviceCertificate certificate_;
  DeviceCredential credential_;
  std::optional<DeviceSigningKey> signing_key_;
  std::optional<SealedValue> recovery_blob_;
  std::optional<HeldSecret> held_secret_;
};

// The contents of a key-store transfer, as read: nothing in it is verified yet.
struct KeyStoreTransfer {
  CompositePublicKey identity_key;
  DeviceSigningCertificate signing_certificate;
  DeviceCertificate device_certificate;  // issued for the receiving device
  DeviceCredential device_credential;
  std::optional<SigningSeeds> signing_seeds;
  std::optional<SealedValue> recovery_blob;
  std::optional<HeldSecret> held_secret;
  SecretBytes link_data;  // at most kMaxLinkDataSize bytes
};

struct DeviceCertificatePair {
  DeviceCertificate certificate;
  DeviceCredential credential;
};

struct CertificateWindow {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
};

// Everything identity creation makes before the key store exists.
struct IdentityMaterial {
  IdentityKey identity_key;
  DeviceSigningKey signing_key;
  DeviceKeys device_keys;
  DeviceCertificate certificate;
  DeviceCredential credential;
};

}  // namespace marvek::identity

namespace marvek::identity::keystore {

// One hour back from `now` (0 when `now` is below an hour), 365 days long.
CertificateWindow certificate_window(std::uint64_t now);

// Randomness first, then key epoch 0 ("key epoch 0"), then the name's rules; the certificate
// (composite signature) and the credential share the window.
Result<DeviceCertificatePair, IdentityError> issue_device_certificate(
    const DeviceSigningKey& key, const DevicePublicKeys& device, std::string_view name,
    std::uint64_t not_before, std::uint64_t not_after,
    const crypto::RandomSource& random = crypto::system_random());
Result<DeviceCredential, IdentityError> issue_device_credential(const DeviceSigningKey& key,
                                                                const DevicePublicKeys& device,
                                                                std::uint64_t not_before,
                                                                std::uint64_t not_after);

// Both records verify under the certificate and name exactly these keys (`KeyMismatch`).
Result<KeyStore, IdentityError> assemble_key_store(VerifiedDeviceSigningCertificate authority,
                                                   DeviceKeys device_keys,
                                                   DeviceCertificate certificate,
                                                   DeviceCredential credential);
// `KeyMismatch` unless the key's certificate equals the store's in every field; the store is
// unchanged then and the key's seeds are wiped as it is dropped.
Result<void, IdentityError> attach_signing_key(KeyStore& store, DeviceSigningKey key);

// This device's keys and a transfer: verifies the transfer's device-signing certificate under
// its identity key, assembles, attaches the signing key when the transfer carries one (its
// seeds must give the certificate's keys), and keeps the recovery blob and held secret.
Result<KeyStore, IdentityError> key_store_from_parts(DeviceKeys device_keys,
                                                     KeyStoreTransfer transfer);

// The first half of identity creation: identity key, device-signing key with its generation-1
// certificate issued at `now`, device keys, and their certificate and credential.
Result<IdentityMaterial, IdentityError> create_identity_material(
    std::string_view device_name, std::uint64_t now, const CertificateWindow& window,
    const crypto::RandomSource& random = crypto::system_random());
// The second half: the key store of the new identity, holding the device-signing key.
Result<KeyStore, IdentityError> key_store_for_new_identity(const IdentityMaterial& material);

// New certificate and credential for the store's own keys, under its name; the store changes
// only on success. "no device-signing key on this device" without a signing key.
Result<void, IdentityError> renew_own_certificate(
    KeyStore& store, std::uint64_t not_before, std::uint64_t not_after,
    const crypto::RandomSource& random = crypto::system_random());

// The record (plaintext of the file "keystore") in a wiped buffer, and its strict, verifying
// reader.
SecretBytes encode_key_store_record(const KeyStore& store);
Result<KeyStore, IdentityError> decode_key_store_record(ByteView plaintext);

// The file "keystore": the record sealed under the store key for purpose 1.
Result<Bytes, IdentityError> encode_key_store(
    const KeyStore& store, MasterKeyView store_key,
    const crypto::RandomSource& random = crypto::system_random());
Result<KeyStore, IdentityError> decode_key_store(ByteView file, MasterKeyView store_key);

// The caller keeps the link data within kMaxLinkDataSize bytes.
SecretBytes encode_key_store_transfer(const KeyStoreTransfer& transfer);
Result<KeyStoreTransfer, IdentityError> decode_key_store_transfer(ByteView bytes);

}  // namespace marvek::identity::keystore
