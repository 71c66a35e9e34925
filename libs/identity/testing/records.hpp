/*
 * Builds a chain of test records: an identity key certifies a device-signing key, which in turn
 * signs device certificates, revocations, statements and credentials. The record builders copy
 * identity and generation from the signing key's own certificate, so a record agrees with the key
 * that signed it. They fill in the fields first and sign last. Composite signatures pass through
 * `sign_with`, while device credentials get a plain Ed25519 signature from the separate credential
 * seed.
 */
#pragma once

// Signed identity records for tests, made with the same seeds as the reference vectors: identity
// key seeds 1 and 2, device-signing key seeds 3 and 4, credential key seed 7. Signatures use zero
// randomness, so records are reproducible.

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "identity/codec/certificates.hpp"
#include "identity/codec/records.hpp"
#include "identity/crypto/composite.hpp"
#include "identity/crypto/keys.hpp"
#include "identity/testing/fixtures.hpp"

namespace marvek::identity::testing {

inline SecretArray<32> seed(int tag) {
  const auto bytes = seed_bytes<32>(tag);
  return SecretArray<32>(std::span<const std::uint8_t, 32>(bytes));
}

// The source is a function-local static, so the returned reference stays valid for later calls and
// can be passed on freely.
inline const crypto::RandomSource& zero_random() {
  static const crypto::RandomSource source =
      [](std::span<std::uint8_t> out) -> Result<void, IdentityError> {
    std::fill(out.begin(), out.end(), 0);
    return {};
  };
  return source;
}

// Other tags give a different identity, for tests that need a second account.
inline IdentityKey identity_key(int ml_tag = 1, int ed_tag = 2) {
  return IdentityKey::from_seeds(seed(ml_tag), seed(ed_tag));
}

// The device-signing key of seeds 3, 4 and 7, certified by `identity` under `generation`.
inline DeviceSigningKey device_signing_key(const IdentityKey& identity,
                                           std::uint32_t generation = 1,
                                           std::uint64_t issued_at = 1'700'000'000) {
  // The views derive the public keys that go into the certificate; clones of the same seeds then
  // go into the returned key, so its private and certified public parts match.
  const SecretArray<32> ml = seed(3), ed = seed(4), credential = seed(7);
  auto certificate = codec::issue_device_signing_certificate(
      identity, crypto::composite_public_key(ml.view(), ed.view()),
      crypto::ed25519_public_key(credential.view()), generation, issued_at, zero_random());
  return DeviceSigningKey(ml.clone(), ed.clone(), credential.clone(), std::move(*certificate));
}

// Verifies the key's certificate against `identity` and moves the verified form out. The result is
// dereferenced directly, so `key` must have been certified by this same `identity`.
inline VerifiedDeviceSigningCertificate authority_of(const IdentityKey& identity,
                                                     const DeviceSigningKey& key) {
  return std::move(
      *codec::verify_device_signing_certificate(identity.public_key(), key.certificate()));
}

// Sets byte 15 and leaves the others zero, so different values of `n` give different ids.
inline DeviceId device_id(std::uint8_t n) {
  DeviceId id{};
  id[15] = n;
  return id;
}

// Encodes the record's body as it stands now and stores a composite signature over it under
// `label`. A body field changed after this call is no longer covered, so a test that edits a
// record must sign it again, unless a bad signature is what it wants.
template <class Record, class EncodeBody>
void sign_with(const DeviceSigningKey& key, std::string_view label, Record& record,
               EncodeBody encode_body) {
  Bytes body;
  encode_body(record, body);
  const std::array<std::uint8_t, 32> zero{};
  record.signature = *crypto::composite_sign(key.ml_dsa_seed().view(), key.ed25519_seed().view(),
                                             label, body, zero);
}

// Each composite overload pairs its record type with its own label and body encoder. The two must
// stay matched, or verification of that record type would fail.
inline void sign(const DeviceSigningKey& key, DeviceCertificate& c) {
  sign_with(key, crypto::kDeviceCertificateLabel, c, codec::encode_device_certificate_body);
}
inline void sign(const DeviceSigningKey& key, DeviceRevocation& r) {
  sign_with(key, crypto::kDeviceRevocationLabel, r, codec::encode_device_revocation_body);
}
inline void sign(const DeviceSigningKey& key, AccountStatement& s) {
  sign_with(key, crypto::kAccountStatementLabel, s, codec::encode_account_statement_body);
}
// Takes no randomness, since Ed25519 signatures are deterministic.
inline void sign(const DeviceSigningKey& key, DeviceCredential& c) {
  c.signature = crypto::ed25519_sign(key.credential_seed().view(),
                                     codec::device_credential_signing_message(c));
}

// A device certificate of `key`'s identity and generation; the device's keys come from `tag`.
inline DeviceCertificate device_certificate(const DeviceSigningKey& key, std::uint8_t device,
                                            std::uint32_t key_epoch, std::uint64_t not_before,
                                            std::uint64_t not_after, std::string name = "Laptop",
                                            int tag = 8) {
  DeviceCertificate c;
  c.identity = key.certificate().identity;
  c.generation = key.certificate().generation;
  c.device_id = device_id(device);
  c.key_epoch = key_epoch;
  c.not_before = not_before;
  c.not_after = not_after;
  // Derived from `tag` alone, so a certificate and a credential built with the same tag carry the
  // same signature key. `device` changes only the id: two devices with the default tag share their
  // keys.
  c.signature_key = ed25519_public_key(tag);
  c.kem_key = kem_public_key(tag);
  c.name = std::move(name);
  sign(key, c);
  return c;
}

inline DeviceCredential device_credential(const DeviceSigningKey& key, std::uint8_t device,
                                          std::uint32_t key_epoch, std::uint64_t not_before,
                                          std::uint64_t not_after, int tag = 8) {
  DeviceCredential c;
  c.identity = key.certificate().identity;
  c.generation = key.certificate().generation;
  c.device_id = device_id(device);
  c.key_epoch = key_epoch;
  c.not_before = not_before;
  c.not_after = not_after;
  c.signature_key = ed25519_public_key(tag);
  sign(key, c);
  return c;
}

// The default time is 10,000,000 after the default `issued_at` of the signing key's certificate.
inline DeviceRevocation revocation(const DeviceSigningKey& key, std::uint8_t device,
                                   std::uint32_t key_epoch,
                                   std::uint64_t revoked_at = 1'710'000'000) {
  DeviceRevocation r;
  r.identity = key.certificate().identity;
  r.generation = key.certificate().generation;
  r.device_id = device_id(device);
  r.key_epoch = key_epoch;
  r.revoked_at = revoked_at;
  // Must stay after the assignments above, because the signature covers the values present at this
  // call.
  sign(key, r);
  return r;
}

}  // namespace marvek::identity::testing
