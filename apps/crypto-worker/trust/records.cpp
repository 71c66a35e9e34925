/*
 * Each function returns its argument by value, so the copy constructor makes the duplicate and the
 * argument stays untouched.
 */
#include "crypto-worker/trust/records.hpp"

namespace marvek::crypto_worker::trust {

identity::VerifiedDeviceSigningCertificate clone_certified_keys(
    const identity::VerifiedDeviceSigningCertificate& keys) {
  return keys;
}

identity::DeviceCertificate clone_device_keys(const identity::DeviceCertificate& certificate) {
  return certificate;
}

}  // namespace marvek::crypto_worker::trust
