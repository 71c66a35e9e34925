#pragma once

// Copies of the identity records that the call and linking handlers hand on while the key store
// keeps its own: the account's certified keys and a device certificate.

#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"

namespace marvek::crypto_worker::trust {

// The identity key with the device-signing certificate it verified, every field copied.
identity::VerifiedDeviceSigningCertificate clone_certified_keys(
    const identity::VerifiedDeviceSigningCertificate& keys);
identity::DeviceCertificate clone_device_keys(const identity::DeviceCertificate& certificate);

}  // namespace marvek::crypto_worker::trust
