/*
 * Tests issuing and verification against reference vectors and against records signed on the spot
 * by test keys. The vectors supply keys, encoded records and the randomness used to sign them, so
 * issued records can be compared byte for byte. A scripted random source replays that randomness
 * or fails at a chosen draw, which shows when a function asks for random bytes. The remaining
 * tests alter one aspect of a valid record and expect one particular error, which pins the order
 * of the checks.
 */
#include "identity/codec/certificates.hpp"

#include <gtest/gtest.h>

#include "identity/codec/keys.hpp"
#include "identity/crypto/composite.hpp"
#include "identity/testing/records.hpp"
#include "identity/testing/vectors.hpp"

namespace marvek::identity::codec {
namespace {

using testing::identity_vectors;

// `at` throws on an unknown record name, so a misspelt name fails the test instead of yielding
// empty bytes.
const Bytes& vector_record(const char* name) { return identity_vectors().records.at(name).bytes; }

CompositePublicKey vector_key(const char* id) {
  return decode_composite_public_key(ByteView(identity_vectors().keys.at(id).public_key)).value();
}

// A source that hands out the given bytes, or fails from the `fail_at`-th call on.
struct ScriptedRandom {
  Bytes bytes;
  // Negative means never fail. With 0 the first call fails, and with 3 three calls succeed before
  // the fourth fails.
  int fail_at = -1;
  // Counts successful calls only, since a failing call returns before the increment. A source that
  // has begun to fail therefore keeps failing.
  int calls = 0;
  crypto::RandomSource source() {
    // The returned source holds a pointer to this object, so the object must outlive it; the tests
    // keep it in a local variable.
    return [this](std::span<std::uint8_t> out) -> Result<void, IdentityError> {
      if (fail_at >= 0 && calls >= fail_at) return fail(IdentityError::randomness());
      ++calls;
      // Repeats the script to fill the request: a single byte 0x42 fills all 32 bytes with 0x42,
      // and an empty script gives zeros without dividing by zero.
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = bytes.empty() ? 0 : bytes[i % bytes.size()];
      return {};
    };
  }
};

// Builds the generation 1 authority through the real verification, so any test that uses it also
// depends on the reference certificate being valid.
VerifiedDeviceSigningCertificate vector_authority() {
  return verify_device_signing_certificate(
             vector_key("identity"),
             decode_device_signing_certificate(vector_record("device-signing-certificate")).value())
      .value();
}

TEST(IdentityCertificates, ReferenceRecordsVerify) {
  ASSERT_TRUE(identity_vectors().complete);
  // The records below share this one authority: two composite-signed device records, the
  // Ed25519-signed credential and the account statement.
  const auto v = vector_authority();
  EXPECT_EQ(Bytes(v.fingerprint().begin(), v.fingerprint().end()),
            identity_vectors().keys.at("identity").fingerprint);
  EXPECT_EQ(v.generation(), 1u);
  EXPECT_TRUE(verify_device_certificate(
      decode_device_certificate(vector_record("device-certificate")).value(), v));
  EXPECT_TRUE(verify_device_credential(
      decode_device_credential(vector_record("device-credential")).value(), v));
  EXPECT_TRUE(verify_device_revocation(
      decode_device_revocation(vector_record("device-revocation")).value(), v));
  EXPECT_TRUE(verify_account_statement(
      decode_account_statement(vector_record("account-statement")).value(), v));
}

// With the reference randomness replayed, signing has to give exactly the reference bytes.
// Comparing encodings therefore covers the fields, the body layout, the label and the signature at
// once.
TEST(IdentityCertificates, IssuingAndStatementsMatchTheReference) {
  ASSERT_TRUE(identity_vectors().complete);
  const IdentityKey identity = testing::identity_key();
  EXPECT_EQ(identity.public_key(), vector_key("identity"));
  const auto reference =
      decode_device_signing_certificate(vector_record("device-signing-certificate")).value();

  ScriptedRandom random{identity_vectors().records.at("device-signing-certificate").randomness};
  // The generation and time are written out here and must equal those in the reference
  // certificate, or the encodings below would differ.
  const auto issued = issue_device_signing_certificate(
      identity, reference.signing_key, reference.credential_key, 1, 1'700'000'000, random.source());
  ASSERT_TRUE(issued.has_value()) << issued.error().debug();
  EXPECT_EQ(encode_device_signing_certificate(*issued),
            vector_record("device-signing-certificate"));
  // Issuing takes its randomness in a single request; a second draw would show up here.
  EXPECT_EQ(random.calls, 1);

  // The key carries the reference certificate, from which the statement takes its identity and
  // generation.
  const DeviceSigningKey key(testing::seed(3), testing::seed(4), testing::seed(7), reference);
  const auto statement_reference =
      decode_account_statement(vector_record("account-statement")).value();
  ScriptedRandom statement_random{identity_vectors().records.at("account-statement").randomness};
  const auto statement =
      sign_account_statement(key, statement_reference.server, statement_reference.account,
                             1'700'000'100, statement_random.source());
  ASSERT_TRUE(statement.has_value());
  EXPECT_EQ(encode_account_statement(*statement), vector_record("account-statement"));
}

TEST(IdentityCertificates, CheckOrderIdentityThenGenerationThenSignature) {
  ASSERT_TRUE(identity_vectors().complete);
  const auto v = vector_authority();
  auto dsc = decode_device_signing_certificate(vector_record("device-signing-certificate")).value();

  // Another identity key: refused before the (also broken) signature is looked at.
  auto broken = dsc;
  // One flipped bit breaks the signature and leaves the signed fields intact, so the two calls
  // below differ only in the key they are given.
  broken.signature.bytes[0] ^= 1;
  EXPECT_EQ(verify_device_signing_certificate(vector_key("other"), broken).error(),
            IdentityError::wrong_identity());
  // Under the right key the identity check passes, and the damaged signature becomes the first
  // failing rule.
  EXPECT_EQ(verify_device_signing_certificate(vector_key("identity"), broken).error(),
            IdentityError::bad_signature());

  auto cert = decode_device_certificate(vector_record("device-certificate")).value();
  auto other_identity = cert;
  other_identity.identity[0] ^= 1;
  // Identity and generation are now both wrong, and the signature no longer covers the fields.
  // Only the identity error may come back.
  other_identity.generation = 9;
  EXPECT_EQ(verify_device_certificate(other_identity, v).error(), IdentityError::wrong_identity());
  auto renamed = cert;
  // The name is part of the signed body, so changing it passes the issuer checks and fails at the
  // signature.
  renamed.name = "Desktop";
  EXPECT_EQ(verify_device_certificate(renamed, v).error(), IdentityError::bad_signature());

  // Generation 1 records against a generation-2 authority.
  const IdentityKey identity = testing::identity_key();
  const DeviceSigningKey second = testing::device_signing_key(identity, 2);
  const auto v2 = testing::authority_of(identity, second);
  // The certificate is a valid generation 1 record, and the message must name both numbers the
  // right way round: issued under 1, expected 2.
  const auto generation_error = verify_device_certificate(cert, v2).error();
  EXPECT_EQ(generation_error, IdentityError::wrong_generation(2, 1));
  EXPECT_EQ(generation_error.message(), "issued under device-signing generation 1, expected 2");
  const auto credential = decode_device_credential(vector_record("device-credential")).value();
  // The same refusal is checked for each of the other record kinds, since every verify function
  // calls the issuer check itself.
  EXPECT_EQ(verify_device_credential(credential, v2).error(),
            IdentityError::wrong_generation(2, 1));
  const auto revocation = decode_device_revocation(vector_record("device-revocation")).value();
  EXPECT_EQ(verify_device_revocation(revocation, v2).error(),
            IdentityError::wrong_generation(2, 1));
  const auto statement = decode_account_statement(vector_record("account-statement")).value();
  EXPECT_EQ(verify_account_statement(statement, v2).error(), IdentityError::wrong_generation(2, 1));

  // Records signed for generation 2 verify against it.
  EXPECT_TRUE(verify_device_certificate(testing::device_certificate(second, 1, 1, 0, 10), v2));
}

TEST(IdentityCertificates, SignaturesAreBoundToTheirRecordAndKey) {
  ASSERT_TRUE(identity_vectors().complete);
  const auto v = vector_authority();
  auto credential = decode_device_credential(vector_record("device-credential")).value();
  auto flipped = credential;
  // An Ed25519 signature is 32 bytes of R followed by 32 bytes of S, so byte 40 lies in S.
  flipped.signature[40] ^= 1;
  EXPECT_EQ(verify_device_credential(flipped, v).error(), IdentityError::bad_signature());
  auto moved = credential;
  // The epoch is covered by the signing message, so a credential cannot be moved to another epoch
  // with its old signature.
  moved.key_epoch = 2;
  EXPECT_EQ(verify_device_credential(moved, v).error(), IdentityError::bad_signature());
  auto non_canonical_r = credential;  // y = 3 + p
  // R holds a little-endian y coordinate, and p = 2^255 - 19 is the bytes ED, thirty times FF,
  // then 7F. Adding 3 turns ED into F0 without a carry, giving exactly the bytes set here: a
  // second spelling of y = 3 that must be refused.
  std::fill(non_canonical_r.signature.begin(), non_canonical_r.signature.begin() + 32, 0xFF);
  non_canonical_r.signature[0] = 0xF0;
  non_canonical_r.signature[31] = 0x7F;
  EXPECT_EQ(verify_device_credential(non_canonical_r, v).error(), IdentityError::bad_signature());

  // A revocation body signed under the statement label.
  const IdentityKey identity = testing::identity_key();
  const DeviceSigningKey key = testing::device_signing_key(identity);
  auto revocation = testing::revocation(key, 1, 1);
  // The revocation has to pass first, so that the later failure can come only from signing again
  // under the other label.
  EXPECT_TRUE(verify_device_revocation(revocation, v));
  testing::sign_with(key, crypto::kAccountStatementLabel, revocation,
                     encode_device_revocation_body);
  EXPECT_EQ(verify_device_revocation(revocation, v).error(), IdentityError::bad_signature());
}

TEST(IdentityCertificates, IssuingFailsBeforeSigning) {
  const IdentityKey identity = testing::identity_key();
  const auto reference =
      decode_device_signing_certificate(vector_record("device-signing-certificate")).value();

  // No script and no failure point: this source gives zero bytes and only counts the draws.
  ScriptedRandom ok;
  const auto generation0 = issue_device_signing_certificate(
      identity, reference.signing_key, reference.credential_key, 0, 1, ok.source());
  EXPECT_EQ(generation0.error(), IdentityError::malformed("generation 0"));
  EXPECT_EQ(ok.calls, 1);  // randomness was taken first

  ScriptedRandom none{{}, 0};
  // Generation 0 is passed on purpose. Both the source and the generation are bad, and the
  // randomness error has to win.
  EXPECT_EQ(issue_device_signing_certificate(identity, reference.signing_key,
                                             reference.credential_key, 0, 1, none.source())
                .error(),
            IdentityError::randomness());

  const DeviceSigningKey key = testing::device_signing_key(identity);
  // The failed draw above was not counted, so the same source still fails at its first call here.
  EXPECT_EQ(sign_account_statement(key, {}, {}, 1, none.source()).error(),
            IdentityError::randomness());
}

TEST(IdentityCertificates, CreatedDeviceSigningKeyIsCertifiedUnderGenerationOne) {
  const IdentityKey identity = testing::identity_key();
  const auto key = crypto::create_device_signing_key(identity, 1'750'000'000);
  ASSERT_TRUE(key.has_value()) << key.error().debug();
  EXPECT_EQ(key->certificate().generation, 1u);
  EXPECT_EQ(key->certificate().issued_at, 1'750'000'000u);
  // The certified public keys must be those derived from the seeds the key holds, or records it
  // signs would not verify under its own certificate.
  EXPECT_EQ(key->certificate().signing_key,
            crypto::composite_public_key(key->ml_dsa_seed().view(), key->ed25519_seed().view()));
  EXPECT_EQ(key->certificate().credential_key,
            crypto::ed25519_public_key(key->credential_seed().view()));
  // The new certificate goes through normal verification, and the resulting authority then checks
  // a statement signed by the new key.
  const auto v = verify_device_signing_certificate(identity.public_key(), key->certificate());
  ASSERT_TRUE(v.has_value());

  // Statements signed by the new key verify under its certificate.
  const auto statement = sign_account_statement(*key, ServerId{1}, AccountId{2}, 5);
  ASSERT_TRUE(statement.has_value());
  EXPECT_TRUE(verify_account_statement(*statement, *v));
  EXPECT_EQ(decode_account_statement(encode_account_statement(*statement)).value(), *statement);

  // The fourth draw is the certificate's signing randomness.
  ScriptedRandom three_only{{0x42}, 3};
  // Draws one to three succeed, so this failure comes from the certificate step and must reach the
  // caller; the case below fails at the very first draw.
  EXPECT_EQ(crypto::create_device_signing_key(identity, 1, three_only.source()).error(),
            IdentityError::randomness());
  ScriptedRandom none{{}, 0};
  EXPECT_EQ(crypto::create_device_signing_key(identity, 1, none.source()).error(),
            IdentityError::randomness());
}

}  // namespace
}  // namespace marvek::identity::codec
