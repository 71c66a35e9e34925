/*
 * Checks composite signatures, an ML-DSA part followed by an Ed25519 part, against reference
 * vectors and against deliberately damaged input. The vectors supply seeds, public keys, labels,
 * messages, signing randomness and signatures, so key derivation and signing are compared byte for
 * byte. Verification goes through both composite_verify and a CompositeVerifier prepared from the
 * key, and the two must agree. Tests that loop over the vectors first assert that the set is
 * complete, since a loop over an empty set would pass without checking anything.
 */
#include "identity/crypto/composite.hpp"

#include <gtest/gtest.h>

#include "identity/codec/keys.hpp"
#include "identity/crypto/random.hpp"
#include "identity/testing/vectors.hpp"

namespace marvek::identity::crypto {
namespace {

using testing::identity_vectors;

// Looks at the first kSeedSize bytes in place, so the buffer must hold at least that many and
// outlive the view.
SeedView seed(const Bytes& b) { return SeedView(b.data(), kSeedSize); }

CompositePublicKey key_of(const testing::KeyVector& k) {
  return codec::decode_composite_public_key(ByteView(k.public_key)).value();
}

TEST(CompositeSignatures, KeysAndFingerprintsMatchTheReference) {
  ASSERT_TRUE(identity_vectors().complete);
  for (const auto& [id, k] : identity_vectors().keys) {
    const CompositePublicKey key =
        composite_public_key(seed(k.ml_dsa_seed), seed(k.ed25519_secret));
    EXPECT_EQ(codec::composite_public_key_bytes(key), k.public_key) << id;
    const Fingerprint fp = identity_fingerprint(key);
    EXPECT_EQ(Bytes(fp.begin(), fp.end()), k.fingerprint) << id;
  }
}

TEST(CompositeSignatures, SigningIsByteIdenticalToTheReference) {
  ASSERT_TRUE(identity_vectors().complete);
  for (const auto& v : identity_vectors().signatures) {
    const auto& k = identity_vectors().keys.at(v.key);
    EXPECT_EQ(composite_message_representative(v.label, v.message), v.representative) << v.label;
    // 127 bytes plus the label; the length of the message does not show in the representative.
    EXPECT_EQ(v.representative.size(), 127 + v.label.size());
    // The vector's own randomness is passed in because the ML-DSA half is hedged: with fresh bytes
    // the result could not equal the stored signature.
    const auto sig = composite_sign(seed(k.ml_dsa_seed), seed(k.ed25519_secret), v.label, v.message,
                                    std::span<const std::uint8_t, 32>(v.randomness));
    ASSERT_TRUE(sig.has_value()) << v.label;
    EXPECT_EQ(sig->bytes, v.signature) << v.label;
    EXPECT_TRUE(composite_verify(key_of(k), v.label, v.message, CompositeSignature{v.signature}))
        << v.label;
    const auto prepared = CompositeVerifier::prepare(key_of(k));
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->verify(v.label, v.message, CompositeSignature{v.signature})) << v.label;
  }
}

// Damages one input at a time and expects the same error for each, so the result does not tell
// which half or field failed.
TEST(CompositeSignatures, EveryBrokenPartIsBadSignature) {
  ASSERT_TRUE(identity_vectors().complete);
  const auto& v = identity_vectors().signatures.at(1);  // a device certificate body
  const CompositePublicKey key = key_of(identity_vectors().keys.at(v.key));
  // Takes the buffer by value, so each case changes its own copy and the shared vector stays
  // intact.
  const auto flip = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  // The signature is 3309 ML-DSA bytes, then 64 Ed25519 bytes: R at 3309 to 3340 and S at 3341 to
  // 3372. Offset 3310 therefore falls in R, and 3372 is the last byte of S.
  Bytes non_canonical_r = v.signature;
  // y = 3 + p: a non-canonical encoding of a curve point.
  std::fill(non_canonical_r.begin() + 3309, non_canonical_r.begin() + 3341, 0xFF);
  // y is little-endian and p = 2^255 - 19 has the lowest byte 0xED, so adding 3 gives 0xF0 without
  // a carry; 0x7F on top leaves the sign bit clear.
  non_canonical_r[3309] = 0xF0;
  non_canonical_r[3340] = 0x7F;
  struct Case {
    const char* what;
    std::string_view label;
    Bytes message;
    Bytes signature;
  };
  const std::vector<Case> cases = {
      {"ML-DSA half broken", v.label, v.message, flip(v.signature, 100)},
      {"ML-DSA hint bytes broken", v.label, v.message, flip(v.signature, 3300)},
      {"Ed25519 R broken", v.label, v.message, flip(v.signature, 3310)},
      {"Ed25519 S broken", v.label, v.message, flip(v.signature, 3372)},
      {"non-canonical R", v.label, v.message, non_canonical_r},
      {"another label", kDeviceRevocationLabel, v.message, v.signature},
      {"one body bit", v.label, flip(v.message, 700), v.signature},
      {"short signature", v.label, v.message, Bytes(v.signature.begin(), v.signature.end() - 1)},
  };
  const auto prepared = CompositeVerifier::prepare(key);
  ASSERT_TRUE(prepared);
  for (const auto& c : cases) {
    const auto r = composite_verify(key, c.label, c.message, CompositeSignature{c.signature});
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), IdentityError::bad_signature()) << c.what;
    const auto again = prepared->verify(c.label, c.message, CompositeSignature{c.signature});
    ASSERT_FALSE(again.has_value()) << c.what;
    EXPECT_EQ(again.error(), IdentityError::bad_signature()) << c.what;
  }
  CompositePublicKey short_key = key;
  // One byte less than the 1952 of an ML-DSA-65 public key, so prepare itself has to refuse it,
  // before there is a signature to check.
  short_key.ml_dsa.pop_back();
  EXPECT_EQ(CompositeVerifier::prepare(short_key).error(), IdentityError::bad_signature());
  // Under another key: the ML-DSA half of one and the Ed25519 half of the other.
  CompositePublicKey mixed = key;
  // The ML-DSA half still fits the signature, so the refusal has to come from the Ed25519 half.
  mixed.ed25519 = key_of(identity_vectors().keys.at("other")).ed25519;
  EXPECT_EQ(composite_verify(mixed, v.label, v.message, CompositeSignature{v.signature}).error(),
            IdentityError::bad_signature());
}

TEST(CompositeSignatures, FingerprintFollowsEveryKeyByte) {
  ASSERT_TRUE(identity_vectors().complete);
  const CompositePublicKey key = key_of(identity_vectors().keys.at("identity"));
  const Fingerprint base = identity_fingerprint(key);
  EXPECT_EQ(identity_fingerprint(key_of(identity_vectors().keys.at("identity"))), base);
  // First, inner and last byte of the ML-DSA key, so a fingerprint that left out either end would
  // show.
  for (std::size_t at : {0u, 1000u, 1951u}) {
    CompositePublicKey changed = key;
    changed.ml_dsa[at] ^= 0x80;
    EXPECT_NE(identity_fingerprint(changed), base) << at;
  }
  CompositePublicKey changed = key;
  changed.ed25519[31] ^= 0x01;
  EXPECT_NE(identity_fingerprint(changed), base);
}

TEST(CompositeSignatures, RepresentativeLength) {
  // 155 = 127 + a 28-byte label, and 163 = 127 + a 36-byte label, with messages of 0 and 1 bytes.
  EXPECT_EQ(composite_message_representative(kDeviceCertificateLabel, Bytes{}).size(), 155u);
  EXPECT_EQ(composite_message_representative(kDeviceSigningCertificateLabel, Bytes{1}).size(),
            163u);
}

TEST(CompositeSignatures, FreshSignaturesVerifyAndRandomnessMatters) {
  const auto a = random_32_bytes();
  const auto b = random_32_bytes();
  ASSERT_TRUE(a && b);
  // Three positions are compared because a single byte would match by chance once in 256 runs; all
  // three match once in 2^24.
  EXPECT_FALSE(a->view()[0] == b->view()[0] && a->view()[31] == b->view()[31] &&
               a->view()[15] == b->view()[15]);
  const auto& k = identity_vectors().keys.at("other");
  const Bytes body = {1, 2, 3};
  const auto s1 = composite_sign(seed(k.ml_dsa_seed), seed(k.ed25519_secret),
                                 kAccountStatementLabel, body, a->view());
  const auto s2 = composite_sign(seed(k.ml_dsa_seed), seed(k.ed25519_secret),
                                 kAccountStatementLabel, body, b->view());
  ASSERT_TRUE(s1 && s2);
  EXPECT_NE(s1->bytes, s2->bytes);  // hedged ML-DSA half
  EXPECT_EQ(Bytes(s1->bytes.end() - 64, s1->bytes.end()),
            Bytes(s2->bytes.end() - 64, s2->bytes.end()));  // deterministic Ed25519 half
  EXPECT_TRUE(composite_verify(key_of(k), kAccountStatementLabel, body, *s1));
  EXPECT_TRUE(composite_verify(key_of(k), kAccountStatementLabel, body, *s2));
}

}  // namespace
}  // namespace marvek::identity::crypto
