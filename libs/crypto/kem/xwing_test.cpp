/*
 * Checks X-Wing key generation, encapsulation, decapsulation and seed derivation against the
 * records in kem.txt. The vector-driven tests filter one shared record list by tag and field
 * count, decode the hex fields and compare the library's output, or its error kind, with them. A
 * record that matches no branch is skipped silently, so these tests end by comparing a counter
 * with a fixed total. One further test builds its ciphertexts in place.
 */
#include "crypto/kem/xwing.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_paths.hpp"
#include "crypto/kem/ml_kem.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::xwing {
namespace {

using testing::from_hex;

Bytes field(const std::string& text) { return from_hex(text).value(); }

// The span points into b and its length is not checked, so b needs at least N bytes and must
// outlive the span. A temporary such as field(r[3]) lasts to the end of the full expression, long
// enough for the call it is passed to.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Bytes& b) {
  return std::span<const std::uint8_t, N>(b.data(), N);
}

Bytes bytes_of(const SharedSecret& s) { return Bytes(s.view().begin(), s.view().end()); }

const std::vector<testing::VectorRecord>& records() {
  static const auto all = testing::read_vector_file(MARVEK_VECTOR_DIR "/kem.txt").value();
  return all;
}

TEST(XWing, ReferenceKeysCiphertextsAndSecrets) {
  // Rejection records look up their key and secret by name, so each must come after the xwing
  // record it refers to; at() throws on an unknown name.
  std::map<std::string, DecapsulationKey> keys;
  std::map<std::string, Bytes> secrets;
  int vectors = 0, rejections = 0;
  for (const auto& r : records()) {
    if (r[0] == "xwing" && r.size() == 7) {
      SCOPED_TRACE(r[1]);
      ++vectors;
      const Bytes seed = field(r[2]), pk = field(r[3]), eseed = field(r[4]), ct = field(r[5]),
                  ss = field(r[6]);
      auto key = DecapsulationKey::from_seed(fixed<32>(seed));
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(key->public_key(), pk);
      EXPECT_TRUE(check_public_key(pk).has_value());
      auto enc = encapsulate(pk, fixed<64>(eseed));
      ASSERT_TRUE(enc.has_value()) << enc.error().debug();
      EXPECT_EQ(enc->ciphertext, ct);
      EXPECT_EQ(bytes_of(enc->shared_secret), ss);
      auto dec = key->decapsulate(ct);
      ASSERT_TRUE(dec.has_value());
      EXPECT_EQ(bytes_of(*dec), ss);
      secrets[r[1]] = ss;
      keys.emplace(r[1], std::move(*key));
    } else if (r[0] == "xwing-reject" && r.size() == 4) {
      ++rejections;
      auto dec = keys.at(r[1]).decapsulate(field(r[2]));
      // Decapsulation still succeeds here: implicit rejection yields a different secret instead of
      // an error, so only the value shows that the ciphertext was not accepted.
      ASSERT_TRUE(dec.has_value()) << r[1];
      EXPECT_EQ(bytes_of(*dec), field(r[3])) << r[1];
      EXPECT_NE(bytes_of(*dec), secrets.at(r[1]));
    }
  }
  EXPECT_EQ(vectors, 4);
  EXPECT_EQ(rejections, 12);
}

TEST(XWing, RefusalsAgreeWithTheReferences) {
  const std::map<std::string, CryptoError::Kind> kinds = {
      {"modulus", CryptoError::Kind::InvalidPublicKey},
      {"length", CryptoError::Kind::Length},
  };
  const Bytes eseed(64, 0x5a);
  int cases = 0;
  for (const auto& r : records()) {
    if (r[0] == "refuse-key" && r.size() == 5) {
      SCOPED_TRACE(r[1]);
      ++cases;
      const Bytes key = field(r[4]);
      // These keys are for ML-KEM alone, so they go to its own functions, which take 32 bytes of
      // randomness rather than 64.
      if (r[2] == "mlkem-key") {
        EXPECT_EQ(mlkem::check_encapsulation_key(key).error().kind(), kinds.at(r[3]));
        EXPECT_FALSE(mlkem::encapsulate(key, fixed<32>(eseed)).has_value());
        continue;
      }
      auto enc = encapsulate(key, fixed<64>(eseed));
      ASSERT_FALSE(enc.has_value());
      // This reason has no entry in kinds, so it must be handled before the lookup below, where
      // at() would throw.
      if (r[3] == "x25519") {
        // The identity-record key check looks at the ML-KEM part only.
        EXPECT_TRUE(check_public_key(key).has_value());
        EXPECT_EQ(enc.error().kind(), CryptoError::Kind::InvalidPublicKey);
      } else {
        EXPECT_EQ(check_public_key(key).error().kind(), kinds.at(r[3]));
        EXPECT_EQ(enc.error().kind(), kinds.at(r[3]));
      }
    } else if (r[0] == "refuse-ct" && r.size() == 5) {
      SCOPED_TRACE(r[1]);
      ++cases;
      auto key = DecapsulationKey::from_seed(fixed<32>(field(r[3])));
      ASSERT_TRUE(key.has_value());
      auto dec = key->decapsulate(field(r[4]));
      ASSERT_FALSE(dec.has_value());
      EXPECT_EQ(dec.error().kind(), CryptoError::Kind::DecapsulationFailure);
    } else if (r[0] == "accept-key" && r.size() == 6) {
      ++cases;
      // A coefficient of 3,328, the largest below q, is a valid key.
      auto enc = encapsulate(field(r[2]), fixed<64>(field(r[3])));
      ASSERT_TRUE(enc.has_value());
      EXPECT_EQ(enc->ciphertext, field(r[4]));
      EXPECT_EQ(bytes_of(enc->shared_secret), field(r[5]));
    }
  }
  EXPECT_EQ(cases, 6 + 3 + 12 + 1);
}

TEST(XWing, CiphertextOfWrongSizeIsRefused) {
  const Bytes seed(32, 7);
  auto key = DecapsulationKey::from_seed(fixed<32>(seed));
  ASSERT_TRUE(key.has_value());
  // An X-Wing ciphertext is 1,120 bytes (1,088 for ML-KEM-768 and 32 for X25519), so the sizes are
  // empty, one short and one over.
  for (std::size_t size : {0, 1119, 1121}) {
    EXPECT_EQ(key->decapsulate(Bytes(size, 1)).error().kind(), CryptoError::Kind::Length) << size;
  }
}

TEST(XWing, DerivedKeyPairsMatchTheReference) {
  int cases = 0;
  for (const auto& r : records()) {
    if (r[0] != "derive" || r.size() != 4) continue;
    ++cases;
    const Seed seed = derive_seed(testing::message_field(r[1]).value());
    EXPECT_EQ(Bytes(seed.view().begin(), seed.view().end()), field(r[2]));
    auto key = DecapsulationKey::from_seed(seed.view());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->public_key(), field(r[3]));
  }
  EXPECT_EQ(cases, 3);
}

}  // namespace
}  // namespace marvek::crypto::xwing
