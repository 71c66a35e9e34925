#pragma once

// Issuing and checking the signed identity records. A `VerifiedDeviceSigningCertificate` is the
// authority every other record is checked against: identity first, then generation, then the
// signature, and the first failing rule decides.

#include <cstdint>

#include "base/result.hpp"
#include "identity/codec/records.hpp"
#include "identity/codec/types.hpp"
#include "identity/crypto/keys.hpp"
#include "identity/crypto/random.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

namespace crypto {
class CompositeVerifier;
}

class VerifiedDeviceSigningCertificate;

namespace codec {
// `WrongIdentity` when the certificate names another identity key, else `BadSignature`.
Result<VerifiedDeviceSigningCertificate, IdentityError> verify_device_signing_certificate(
    const CompositePublicKey& identity_key, DeviceSigningCertificate certificate);
}  // namespace codec

// A device-signing certificate whose signature verified under the identity key; only
// `codec::verify_device_signing_certificate` makes one.
class VerifiedDeviceSigningCertificate {
 public:
  const CompositePublicKey& identity_key() const noexcept { return identity_key_; }
  const DeviceSigningCertificate& certificate() const noexcept { return certificate_; }
  const Fingerprint& fingerprint() const noexcept { return fingerprint_; }
  std::uint32_t generation() const noexcept { return certificate_.generation; }

 private:
  friend Result<VerifiedDeviceSigningCertificate, IdentityError>
  codec::verify_device_signing_certificate(const CompositePublicKey&, DeviceSigningCertificate);
  VerifiedDeviceSigningCertificate(CompositePublicKey identity_key,
                                   DeviceSigningCertificate certificate, Fingerprint fingerprint)
      : identity_key_(std::move(identity_key)),
        certificate_(std::move(certificate)),
        fingerprint_(fingerprint) {}
  CompositePublicKey identity_key_;
  DeviceSigningCertificate certificate_;
  Fingerprint fingerprint_{};
};

}  // namespace marvek::identity

namespace marvek::identity::codec {

// Randomness first (`Randomness`), then the generation (`Malformed` "generation 0"), then the
// identity key's signature (`Crypto` when signing fails).
Result<DeviceSigningCertificate, IdentityError> issue_device_signing_certificate(
    const IdentityKey& identity_key, const CompositePublicKey& signing_key,
    const Ed25519PublicKey& credential_key, std::uint32_t generation, std::uint64_t issued_at,
    const crypto::RandomSource& random = crypto::system_random());

// `WrongIdentity`, `WrongGeneration`, `BadSignature`, in that order.
// `prepared`, when given, is the authority's signing key prepared for many signatures.
Result<void, IdentityError> verify_device_certificate(
    const DeviceCertificate& certificate, const VerifiedDeviceSigningCertificate& authority,
    const crypto::CompositeVerifier* prepared = nullptr);
Result<void, IdentityError> verify_device_credential(
    const DeviceCredential& credential, const VerifiedDeviceSigningCertificate& authority);
Result<void, IdentityError> verify_device_revocation(
    const DeviceRevocation& revocation, const VerifiedDeviceSigningCertificate& authority,
    const crypto::CompositeVerifier* prepared = nullptr);
Result<void, IdentityError> verify_account_statement(
    const AccountStatement& statement, const VerifiedDeviceSigningCertificate& authority);

// Randomness first (`Randomness`), then the device-signing key's signature (`Crypto`).
Result<AccountStatement, IdentityError> sign_account_statement(
    const DeviceSigningKey& key, const ServerId& server, const AccountId& account,
    std::uint64_t signed_at, const crypto::RandomSource& random = crypto::system_random());

}  // namespace marvek::identity::codec
