/*
 * Maintains the device set and answers questions about it. Adding a certificate or a revocation
 * checks the record against the authority first and only then touches the maps, while time plays
 * no part. Look-ups take the current time from the caller, combine the held certificate with the
 * revoked epochs and return a copied entry or the first rule that failed.
 */
#include "identity/certset/device_set.hpp"

#include <algorithm>

namespace marvek::identity::certset {

namespace {

// The window is half-open: with 1000 and 2000, times 1000 and 1999 pass and 2000 is expired.
Result<void, IdentityError> check_window(std::uint64_t not_before, std::uint64_t not_after,
                                         std::uint64_t now) {
  if (now < not_before) return fail(IdentityError::not_yet_valid());
  if (now >= not_after) return fail(IdentityError::expired());
  return {};
}

// A revocation at key epoch 3 covers epochs 0 to 3, and epoch 4 is usable again. The look-up uses
// find because a missing entry must not read as a revocation of epoch 0.
bool is_revoked(const DeviceSet& set, const DeviceId& device_id, std::uint32_t key_epoch) {
  const auto it = set.revoked().find(device_id);
  return it != set.revoked().end() && it->second >= key_epoch;
}

}  // namespace

}  // namespace marvek::identity::certset

namespace marvek::identity {

const crypto::CompositeVerifier* DeviceSet::verifier() {
  // The flag, not the pointer, records the attempt, so a key that cannot be prepared is not tried
  // again for each record.
  if (!verifier_tried_) {
    verifier_tried_ = true;
    if (auto prepared = crypto::CompositeVerifier::prepare(authority_.certificate().signing_key)) {
      verifier_ = std::make_shared<const crypto::CompositeVerifier>(std::move(*prepared));
    }
  }
  return verifier_.get();
}

}  // namespace marvek::identity

namespace marvek::identity::certset {

Result<void, IdentityError> add_device_certificate(DeviceSet& set, DeviceCertificate certificate) {
  MARVEK_TRY_VOID(codec::verify_device_certificate(certificate, set.authority_, set.verifier()));
  const auto it = set.devices_.find(certificate.device_id);
  if (it == set.devices_.end()) {
    const DeviceId id = certificate.device_id;
    set.devices_.emplace(id, std::move(certificate));
    return {};
  }
  const DeviceCertificate& held = it->second;
  // The key epoch decides before the contents do: with epoch 2 held, epoch 1 is superseded, epoch
  // 3 replaces it, and another epoch 2 must be identical.
  if (held.key_epoch > certificate.key_epoch) return fail(IdentityError::superseded());
  if (held.key_epoch == certificate.key_epoch) {
    if (held == certificate) return {};
    return fail(IdentityError::conflict());
  }
  it->second = std::move(certificate);
  return {};
}

Result<void, IdentityError> apply_revocation(DeviceSet& set, DeviceRevocation revocation) {
  MARVEK_TRY_VOID(codec::verify_device_revocation(revocation, set.authority_, set.verifier()));
  // This also creates an entry for a device without a certificate, so a revocation that arrives
  // first still applies to a certificate added later.
  std::uint32_t& highest = set.revoked_[revocation.device_id];  // 0 when absent
  highest = std::max(highest, revocation.key_epoch);
  return {};
}

DeviceEntry device_entry(const DeviceCertificate& c) {
  // The initialisers are positional and must follow the field order of DeviceEntry; swapping the
  // two times would still compile.
  return DeviceEntry{c.name,       c.kem_key,   c.identity, c.device_id,
                     c.not_before, c.not_after, c.key_epoch};
}

Result<DeviceEntry, IdentityError> check_device(const DeviceSet& set, const DeviceId& device_id,
                                                std::uint64_t now) {
  const auto it = set.devices().find(device_id);
  if (it == set.devices().end()) return fail(IdentityError::unknown_device());
  const DeviceCertificate& c = it->second;
  // Revocation comes before the window, so a revoked device reports that even when its certificate
  // is also expired.
  if (is_revoked(set, device_id, c.key_epoch)) return fail(IdentityError::revoked());
  MARVEK_TRY_VOID(check_window(c.not_before, c.not_after, now));
  return device_entry(c);
}

std::vector<DeviceEntry> usable_devices(const DeviceSet& set, std::uint64_t now) {
  std::vector<DeviceEntry> out;
  for (const auto& [id, certificate] : set.devices()) {
    if (auto entry = check_device(set, id, now)) out.push_back(std::move(*entry));
  }
  return out;
}

Result<DeviceEntry, IdentityError> check_credential_validity(const DeviceSet& set,
                                                             const DeviceCredential& credential,
                                                             ByteView presented_key,
                                                             std::uint64_t now) {
  MARVEK_TRY_VOID(codec::verify_device_credential(credential, set.authority()));
  // The length must be tested first, since std::equal reads as many bytes of the credential's key
  // as were presented.
  if (presented_key.size() != kEd25519PublicKeySize ||
      !std::equal(presented_key.begin(), presented_key.end(), credential.signature_key.begin())) {
    return fail(IdentityError::key_mismatch());
  }
  MARVEK_TRY_VOID(check_window(credential.not_before, credential.not_after, now));
  // Tested before the device is looked up, so a revoked epoch is reported even when no certificate
  // is held for that device.
  if (is_revoked(set, credential.device_id, credential.key_epoch)) {
    return fail(IdentityError::revoked());
  }
  const auto it = set.devices().find(credential.device_id);
  if (it == set.devices().end()) return fail(IdentityError::unknown_device());
  const DeviceCertificate& c = it->second;
  if (c.key_epoch > credential.key_epoch) return fail(IdentityError::superseded());
  // The set does not know this key epoch yet.
  if (c.key_epoch < credential.key_epoch) return fail(IdentityError::unknown_device());
  // The key epochs are equal from here on. The two windows are not compared; each has to contain
  // the current time by itself.
  if (c.identity != credential.identity || c.generation != credential.generation ||
      c.device_id != credential.device_id || c.signature_key != credential.signature_key) {
    return fail(IdentityError::key_mismatch());
  }
  MARVEK_TRY_VOID(check_window(c.not_before, c.not_after, now));
  return device_entry(c);
}

}  // namespace marvek::identity::certset
