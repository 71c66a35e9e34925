#pragma once

// Hybrid signatures: an ML-DSA-65 signature and an Ed25519 signature over one message
// representative M', which binds the combination's name, the record's domain label and SHA-512
// of the record body. A signature counts only when both halves verify.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/ml_dsa.hpp"
#include "identity/codec/types.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity::crypto {

inline constexpr std::string_view kCompositePrefix = "CompositeAlgorithmSignatures2025";
inline constexpr std::string_view kCompositeLabel = "COMPSIG-MLDSA65-Ed25519-SHA512";
inline constexpr std::string_view kFingerprintLabel = "marvek/identity-fingerprint/v1";

// Domain labels of the signed records.
inline constexpr std::string_view kDeviceSigningCertificateLabel =
    "marvek/device-signing-certificate/v1";
inline constexpr std::string_view kDeviceCertificateLabel = "marvek/device-certificate/v1";
inline constexpr std::string_view kDeviceRevocationLabel = "marvek/device-revocation/v1";
inline constexpr std::string_view kAccountStatementLabel = "marvek/account-statement/v1";

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kSigningRandomSize = 32;

using SeedView = std::span<const std::uint8_t, kSeedSize>;

// SHA-256 of the length-prefixed fingerprint label and the 1,986-byte key encoding.
Fingerprint identity_fingerprint(const CompositePublicKey& key);

// prefix || combination name || |label| || label || SHA-512(message): 127 + |label| bytes.
// Labels are at most 255 bytes.
Bytes composite_message_representative(std::string_view label, ByteView message);

// The composite public key of two seeds: ML-DSA-65 key generation from xi and the RFC 8032
// key of the Ed25519 secret.
CompositePublicKey composite_public_key(SeedView ml_dsa_seed, SeedView ed25519_secret);

// Signs with the ML-DSA-65 seed (hedged with the caller's randomness, context the combination
// name) and the Ed25519 secret. `Crypto` when a signer fails; the expanded ML-DSA key is wiped
// on every path.
Result<CompositeSignature, IdentityError> composite_sign(
    SeedView ml_dsa_seed, SeedView ed25519_secret, std::string_view label, ByteView message,
    std::span<const std::uint8_t, kSigningRandomSize> randomness);

// Both halves are checked; any failure is `BadSignature`, without saying which half failed.
// The key is one that the composite key reader accepted (or derived from seeds).
Result<void, IdentityError> composite_verify(const CompositePublicKey& key, std::string_view label,
                                             ByteView message, const CompositeSignature& signature);

// A composite key prepared once for checking many signatures under it (a device set's
// authority): the ML-DSA half keeps its expanded matrix. The same answers as composite_verify.
class CompositeVerifier {
 public:
  // `BadSignature` for a key of the wrong size, as composite_verify answers for it.
  static Result<CompositeVerifier, IdentityError> prepare(const CompositePublicKey& key);

  Result<void, IdentityError> verify(std::string_view label, ByteView message,
                                     const CompositeSignature& signature) const;
  const CompositePublicKey& key() const noexcept { return key_; }

 private:
  CompositeVerifier(CompositePublicKey key, ::marvek::crypto::mldsa::VerifyingKey ml_dsa)
      : key_(std::move(key)), ml_dsa_(std::move(ml_dsa)) {}
  CompositePublicKey key_;
  ::marvek::crypto::mldsa::VerifyingKey ml_dsa_;
};

// The RFC 8032 public key of an Ed25519 secret.
Ed25519PublicKey ed25519_public_key(SeedView secret);
// RFC 8032 verification with the cofactorless equation; R must be the canonical encoding of a
// point that is not of small order, S below l. The key must have passed the key reader's check.
bool ed25519_verify(const Ed25519PublicKey& key,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature,
                    ByteView message);
// A pure Ed25519 signature.
Ed25519Signature ed25519_sign(SeedView secret, ByteView message);

}  // namespace marvek::identity::crypto
