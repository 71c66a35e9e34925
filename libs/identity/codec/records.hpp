#pragma once

// The signed identity records: device-signing certificates, device certificates, device
// credentials, revocations and account statements. Every record starts with the identity
// fingerprint and the device-signing generation it was issued under; the body (the record
// without its signature) is what the signature covers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/sha2.hpp"
#include "identity/codec/types.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity {

inline constexpr std::size_t kDeviceSigningCertificateBodySize = 2066;
inline constexpr std::size_t kDeviceSigningCertificateSize =
    kDeviceSigningCertificateBodySize + kCompositeSignatureSize;     // 5,439
inline constexpr std::size_t kDeviceCertificateBaseBodySize = 1327;  // plus the name
inline constexpr std::size_t kDeviceCertificateMinSize =
    kDeviceCertificateBaseBodySize + kCompositeSignatureSize;  // 4,700
inline constexpr std::size_t kDeviceCertificateMaxSize =
    kDeviceCertificateMinSize + kMaxDisplayNameSize;  // 4,764
inline constexpr std::size_t kDeviceCredentialBodySize = 108;
inline constexpr std::size_t kDeviceCredentialSize =
    kDeviceCredentialBodySize + kEd25519SignatureSize;  // 172
inline constexpr std::size_t kDeviceCredentialSigningMessageSize = 136;
inline constexpr std::size_t kDeviceRevocationBodySize = 66;
inline constexpr std::size_t kDeviceRevocationSize =
    kDeviceRevocationBodySize + kCompositeSignatureSize;  // 3,439
inline constexpr std::size_t kAccountStatementBodySize = 94;
inline constexpr std::size_t kAccountStatementSize =
    kAccountStatementBodySize + kCompositeSignatureSize;  // 3,467

inline constexpr std::string_view kDeviceCredentialLabel = "marvek/device-credential/v1";

using ServerId = std::array<std::uint8_t, 32>;
using AccountId = std::array<std::uint8_t, 16>;

// Signed by the identity key: certifies the device-signing key and the credential key.
struct DeviceSigningCertificate {
  Fingerprint identity{};
  std::uint32_t generation = 0;
  std::uint64_t issued_at = 0;
  CompositePublicKey signing_key;
  Ed25519PublicKey credential_key{};
  CompositeSignature signature;
  friend bool operator==(const DeviceSigningCertificate&,
                         const DeviceSigningCertificate&) = default;
};

// Signed by the device-signing key: one device's keys, key epoch and validity window.
struct DeviceCertificate {
  Fingerprint identity{};
  std::uint32_t generation = 0;
  DeviceId device_id{};
  std::uint32_t key_epoch = 0;
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  Ed25519PublicKey signature_key{};
  Bytes kem_key;  // kKemPublicKeySize bytes
  std::string name;
  CompositeSignature signature;
  friend bool operator==(const DeviceCertificate&, const DeviceCertificate&) = default;
};

// Signed (Ed25519) by the credential key: the key a device uses as a group member.
struct DeviceCredential {
  Fingerprint identity{};
  std::uint32_t generation = 0;
  DeviceId device_id{};
  std::uint32_t key_epoch = 0;
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  Ed25519PublicKey signature_key{};
  Ed25519Signature signature{};
  friend bool operator==(const DeviceCredential&, const DeviceCredential&) = default;
};

// Signed by the device-signing key: revokes `key_epoch` and every lower one of the device.
struct DeviceRevocation {
  Fingerprint identity{};
  std::uint32_t generation = 0;
  DeviceId device_id{};
  std::uint32_t key_epoch = 0;
  std::uint64_t revoked_at = 0;
  CompositeSignature signature;
  friend bool operator==(const DeviceRevocation&, const DeviceRevocation&) = default;
};

// Signed by the device-signing key: binds the identity to an account on a server.
struct AccountStatement {
  Fingerprint identity{};
  std::uint32_t generation = 0;
  ServerId server{};
  AccountId account{};
  std::uint64_t signed_at = 0;
  CompositeSignature signature;
  friend bool operator==(const AccountStatement&, const AccountStatement&) = default;
};

}  // namespace marvek::identity

namespace marvek::identity::codec {

Result<DeviceSigningCertificate, IdentityError> decode_device_signing_certificate(ByteView bytes);
void encode_device_signing_certificate_body(const DeviceSigningCertificate& certificate,
                                            Bytes& out);
Bytes encode_device_signing_certificate(const DeviceSigningCertificate& certificate);

Result<DeviceCertificate, IdentityError> decode_device_certificate(ByteView bytes);
void encode_device_certificate_body(const DeviceCertificate& certificate, Bytes& out);
// The complete record: body, then signature.
Bytes encode_device_certificate(const DeviceCertificate& certificate);
// SHA-256 of the complete record.
marvek::crypto::Sha256Digest device_certificate_digest(const DeviceCertificate& certificate);

Result<DeviceCredential, IdentityError> decode_device_credential(ByteView bytes);
void encode_device_credential_body(const DeviceCredential& credential, Bytes& out);
// The length-prefixed credential label, then the 108-byte body.
Bytes device_credential_signing_message(const DeviceCredential& credential);
Bytes device_credential_bytes(const DeviceCredential& credential);

Result<DeviceRevocation, IdentityError> decode_device_revocation(ByteView bytes);
void encode_device_revocation_body(const DeviceRevocation& revocation, Bytes& out);
Bytes encode_device_revocation(const DeviceRevocation& revocation);

Result<AccountStatement, IdentityError> decode_account_statement(ByteView bytes);
void encode_account_statement_body(const AccountStatement& statement, Bytes& out);
Bytes encode_account_statement(const AccountStatement& statement);
marvek::crypto::Sha256Digest account_statement_digest(const AccountStatement& statement);

}  // namespace marvek::identity::codec
