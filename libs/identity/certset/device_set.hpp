#pragma once

// The checked picture of one identity's devices: every record is verified against the
// identity's device-signing certificate as it is added; validity windows and revocations are
// applied when devices are looked up. A set only grows (newer key epochs replace older ones,
// revoked epochs only rise), and a refused record leaves it as it was.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"
#include "identity/crypto/composite.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

// A usable device, copied from its certificate.
struct DeviceEntry {
  std::string name;
  Bytes kem_key;
  Fingerprint identity{};
  DeviceId device_id{};
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  std::uint32_t key_epoch = 0;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

class DeviceSet;

namespace certset {
// Verified against the authority (`WrongIdentity`, `WrongGeneration`, `BadSignature`); then
// `Superseded` when a higher key epoch is held, `Conflict` for a different certificate of the
// same key epoch. The identical certificate again is accepted and changes nothing.
Result<void, IdentityError> add_device_certificate(DeviceSet& set, DeviceCertificate certificate);
// Verified against the authority; raises the device's revoked key epoch, never lowers it.
Result<void, IdentityError> apply_revocation(DeviceSet& set, DeviceRevocation revocation);
}  // namespace certset

class DeviceSet {
 public:
  explicit DeviceSet(VerifiedDeviceSigningCertificate authority)
      : authority_(std::move(authority)) {}

  const VerifiedDeviceSigningCertificate& authority() const noexcept { return authority_; }
  // By device id, byte by byte: the certificate with the highest key epoch accepted so far.
  const std::map<DeviceId, DeviceCertificate>& devices() const noexcept { return devices_; }
  // By device id: the highest key epoch revoked.
  const std::map<DeviceId, std::uint32_t>& revoked() const noexcept { return revoked_; }

 private:
  friend Result<void, IdentityError> certset::add_device_certificate(DeviceSet&, DeviceCertificate);
  friend Result<void, IdentityError> certset::apply_revocation(DeviceSet&, DeviceRevocation);

  // The authority's key prepared on the first record checked, shared by copies of the set;
  // null when it cannot be prepared (the plain check then refuses the record).
  const crypto::CompositeVerifier* verifier();

  VerifiedDeviceSigningCertificate authority_;
  std::shared_ptr<const crypto::CompositeVerifier> verifier_;
  bool verifier_tried_ = false;
  std::map<DeviceId, DeviceCertificate> devices_;
  std::map<DeviceId, std::uint32_t> revoked_;
};

}  // namespace marvek::identity

namespace marvek::identity::certset {

// `UnknownDevice`, `Revoked`, `NotYetValid`, `Expired`, in that order.
Result<DeviceEntry, IdentityError> check_device(const DeviceSet& set, const DeviceId& device_id,
                                                std::uint64_t now);

// The devices that pass `check_device` at `now`, ascending by device id.
std::vector<DeviceEntry> usable_devices(const DeviceSet& set, std::uint64_t now);

// Whether a group member's credential and the Ed25519 key it uses belong to a live device of the
// set's identity; the first failing rule decides.
Result<DeviceEntry, IdentityError> check_credential_validity(const DeviceSet& set,
                                                             const DeviceCredential& credential,
                                                             ByteView presented_key,
                                                             std::uint64_t now);

DeviceEntry device_entry(const DeviceCertificate& certificate);

}  // namespace marvek::identity::certset
