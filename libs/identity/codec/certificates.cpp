/*
 * Signs identity records and checks them against the key that issued them. Both directions encode
 * a record's fields into a body and use a label for that record kind, so signer and verifier must
 * produce identical bytes. Verifying a device-signing certificate under the identity key yields
 * the authority whose signing key and credential key then check the other records. Those checks
 * compare issuer and generation before any signature work.
 */
#include "identity/codec/certificates.hpp"

#include "identity/crypto/composite.hpp"

namespace marvek::identity::codec {

namespace {

// Works for any record with `identity` and `generation` fields. A record that differs in both
// reports the wrong identity, because that comparison returns first.
template <class Record>
Result<void, IdentityError> check_issuer(const Record& record,
                                         const VerifiedDeviceSigningCertificate& authority) {
  if (record.identity != authority.fingerprint()) return fail(IdentityError::wrong_identity());
  // Generations must be equal, so a newer authority refuses older records too. An authority at 2
  // given a record from 1 yields `wrong_generation(2, 1)`, expected value first.
  if (record.generation != authority.generation()) {
    return fail(IdentityError::wrong_generation(authority.generation(), record.generation));
  }
  return {};
}

}  // namespace

Result<DeviceSigningCertificate, IdentityError> issue_device_signing_certificate(
    const IdentityKey& identity_key, const CompositePublicKey& signing_key,
    const Ed25519PublicKey& credential_key, std::uint32_t generation, std::uint64_t issued_at,
    const crypto::RandomSource& random) {
  // Drawn before the generation is looked at, so a refused generation 0 has still used up one draw
  // from the source.
  const SecretArray<32> randomness = MARVEK_TRY(crypto::random_32_bytes(random));
  if (generation == 0) return fail(IdentityError::malformed("generation 0"));
  DeviceSigningCertificate c;
  c.identity = identity_key.fingerprint();
  c.generation = generation;
  c.issued_at = issued_at;
  c.signing_key = signing_key;
  c.credential_key = credential_key;
  Bytes body;
  body.reserve(kDeviceSigningCertificateBodySize);
  encode_device_signing_certificate_body(c, body);
  // Signing comes last because the body is encoded from the fields set above; a field changed
  // after that point would no longer match the signature.
  c.signature = MARVEK_TRY(
      crypto::composite_sign(identity_key.ml_dsa_seed().view(), identity_key.ed25519_seed().view(),
                             crypto::kDeviceSigningCertificateLabel, body, randomness.view()));
  return c;
}

Result<VerifiedDeviceSigningCertificate, IdentityError> verify_device_signing_certificate(
    const CompositePublicKey& identity_key, DeviceSigningCertificate certificate) {
  // Computed from the key the caller supplied, not taken from the certificate. The same value is
  // kept in the result, where `check_issuer` later compares records with it.
  const Fingerprint fingerprint = crypto::identity_fingerprint(identity_key);
  if (fingerprint != certificate.identity) return fail(IdentityError::wrong_identity());
  Bytes body;
  body.reserve(kDeviceSigningCertificateBodySize);
  // The signed bytes are rebuilt from the certificate's fields, so a change to any encoded field
  // makes the signature check fail.
  encode_device_signing_certificate_body(certificate, body);
  MARVEK_TRY_VOID(crypto::composite_verify(identity_key, crypto::kDeviceSigningCertificateLabel,
                                           body, certificate.signature));
  return VerifiedDeviceSigningCertificate(identity_key, std::move(certificate), fingerprint);
}

Result<void, IdentityError> verify_device_certificate(
    const DeviceCertificate& certificate, const VerifiedDeviceSigningCertificate& authority,
    const crypto::CompositeVerifier* prepared) {
  MARVEK_TRY_VOID(check_issuer(certificate, authority));
  Bytes body;
  // The name is the part whose length varies, hence base size plus name size; the other bodies
  // reserve a constant.
  body.reserve(kDeviceCertificateBaseBodySize + certificate.name.size());
  encode_device_certificate_body(certificate, body);
  // Both branches check the same label, body and signature. The prepared branch does not read the
  // authority's signing key, so the caller must have prepared the verifier from that key.
  if (prepared != nullptr) {
    return prepared->verify(crypto::kDeviceCertificateLabel, body, certificate.signature);
  }
  return crypto::composite_verify(authority.certificate().signing_key,
                                  crypto::kDeviceCertificateLabel, body, certificate.signature);
}

Result<void, IdentityError> verify_device_credential(
    const DeviceCredential& credential, const VerifiedDeviceSigningCertificate& authority) {
  MARVEK_TRY_VOID(check_issuer(credential, authority));
  const Bytes message = device_credential_signing_message(credential);
  // Credentials are signed with the certificate's separate Ed25519 credential key, not the
  // composite signing key. The call gives only a yes or no, which is turned into an error here.
  if (!crypto::ed25519_verify(authority.certificate().credential_key, credential.signature,
                              message)) {
    return fail(IdentityError::bad_signature());
  }
  return {};
}

Result<void, IdentityError> verify_device_revocation(
    const DeviceRevocation& revocation, const VerifiedDeviceSigningCertificate& authority,
    const crypto::CompositeVerifier* prepared) {
  MARVEK_TRY_VOID(check_issuer(revocation, authority));
  Bytes body;
  body.reserve(kDeviceRevocationBodySize);
  encode_device_revocation_body(revocation, body);
  if (prepared != nullptr) {
    // The revocation label differs from the certificate and statement labels, so a signature made
    // for one record kind does not pass as another.
    return prepared->verify(crypto::kDeviceRevocationLabel, body, revocation.signature);
  }
  return crypto::composite_verify(authority.certificate().signing_key,
                                  crypto::kDeviceRevocationLabel, body, revocation.signature);
}

Result<void, IdentityError> verify_account_statement(
    const AccountStatement& statement, const VerifiedDeviceSigningCertificate& authority) {
  MARVEK_TRY_VOID(check_issuer(statement, authority));
  Bytes body;
  body.reserve(kAccountStatementBodySize);
  encode_account_statement_body(statement, body);
  return crypto::composite_verify(authority.certificate().signing_key,
                                  crypto::kAccountStatementLabel, body, statement.signature);
}

Result<AccountStatement, IdentityError> sign_account_statement(const DeviceSigningKey& key,
                                                               const ServerId& server,
                                                               const AccountId& account,
                                                               std::uint64_t signed_at,
                                                               const crypto::RandomSource& random) {
  const SecretArray<32> randomness = MARVEK_TRY(crypto::random_32_bytes(random));
  AccountStatement s;
  // Issuer and generation are copied from the key's own certificate, so the statement passes
  // `check_issuer` against the authority made from that certificate.
  s.identity = key.certificate().identity;
  s.generation = key.certificate().generation;
  s.server = server;
  s.account = account;
  s.signed_at = signed_at;
  Bytes body;
  body.reserve(kAccountStatementBodySize);
  encode_account_statement_body(s, body);
  s.signature =
      MARVEK_TRY(crypto::composite_sign(key.ml_dsa_seed().view(), key.ed25519_seed().view(),
                                        crypto::kAccountStatementLabel, body, randomness.view()));
  return s;
}

}  // namespace marvek::identity::codec
