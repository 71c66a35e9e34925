/*
 * Checks ML-DSA-65 key generation and signing byte for byte against reference vectors, then checks
 * the context limit and hedged signing. The vector file is parsed once into keys by id and a list
 * of signatures that name their key by that id. A test takes a seed from there, rebuilds the
 * signing key and compares or verifies what it produces.
 */
#include "crypto/sign/ml_dsa65.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::mldsa {
namespace {

using testing::from_hex;
using testing::message_field;

struct KeyVector {
  Bytes seed, public_key, private_key;
};
struct SignVector {
  std::string key;
  Bytes context, message, randomness, signature;
};

struct Vectors {
  std::map<std::string, KeyVector> keys;
  std::vector<SignVector> signatures;
};

// Parsed on the first call and shared afterwards. The lambda returns a value, so it can only use
// EXPECT_TRUE; with an unreadable file the result is empty and the exact counts asserted in the
// tests stop them. A malformed hex field throws from value().
const Vectors& vectors() {
  static const Vectors v = [] {
    Vectors out;
    const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/ml_dsa_sign.txt");
    EXPECT_TRUE(records.has_value());
    for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
      if (r[0] == "key" && r.size() == 5) {
        out.keys[r[1]] = {from_hex(r[2]).value(), from_hex(r[3]).value(), from_hex(r[4]).value()};
      } else if (r[0] == "sign" && r.size() == 6) {
        out.signatures.push_back({r[1], from_hex(r[2]).value(), message_field(r[3]).value(),
                                  from_hex(r[4]).value(), from_hex(r[5]).value()});
      } else {
        ADD_FAILURE() << "bad vector record " << r[0];
      }
    }
    return out;
  }();
  return v;
}

// The seed must hold at least 32 bytes: the span is built from the bare pointer and does not
// consult the vector's size.
MlDsa65SigningKey key_from(const Bytes& seed) {
  return MlDsa65SigningKey::from_seed(std::span<const std::uint8_t, kSeedSize>(seed.data(), 32));
}

TEST(MlDsa65Signing, KeysMatchTheReference) {
  ASSERT_EQ(vectors().keys.size(), 3u);
  for (const auto& [id, v] : vectors().keys) {
    const auto key = key_from(v.seed);
    EXPECT_EQ(key.public_key(), v.public_key) << id;
    const SecretBytes encoded = key.encoded_private_key();
    EXPECT_EQ(Bytes(encoded.view().begin(), encoded.view().end()), v.private_key) << id;
  }
}

TEST(MlDsa65Signing, SignaturesMatchTheReferenceAndVerify) {
  ASSERT_EQ(vectors().signatures.size(), 5u);
  for (const auto& v : vectors().signatures) {
    const auto key = key_from(vectors().keys.at(v.key).seed);
    const auto sig =
        key.sign(v.message, v.context, std::span<const std::uint8_t, 32>(v.randomness.data(), 32));
    ASSERT_TRUE(sig.has_value()) << v.key;
    // Byte equality is possible because the vector also fixes the randomness, which leaves signing
    // deterministic.
    EXPECT_EQ(*sig, v.signature) << v.key << " message of " << v.message.size();
    EXPECT_TRUE(verify(kMlDsa65, key.public_key(), v.message, v.context, *sig).has_value());
  }
}

TEST(MlDsa65Signing, ContextLongerThan255IsRefused) {
  const auto key = key_from(vectors().keys.at("s1").seed);
  const std::array<std::uint8_t, 32> rnd{};
  // One byte over the limit; the last check takes the first 255 bytes of the same buffer, so both
  // sides of the boundary are covered.
  const Bytes context(256, 0x61);
  const auto sig = key.sign(testing::pattern_bytes(10), context, rnd);
  ASSERT_FALSE(sig.has_value());
  EXPECT_EQ(sig.error().kind(), CryptoError::Kind::ContextTooLong);
  EXPECT_TRUE(key.sign(testing::pattern_bytes(10), ByteView(context).first(255), rnd).has_value());
}

// Many signings exercise every rejection path of the loop; each result must verify and change
// with the randomness.
TEST(MlDsa65Signing, HedgedSignaturesVerify) {
  const auto key = key_from(vectors().keys.at("s2").seed);
  Bytes previous;
  for (std::uint8_t i = 0; i < 20; ++i) {
    std::array<std::uint8_t, 32> rnd{};
    rnd[0] = i;
    // Lengths run 0, 13, 26 up to 247, so the first round signs an empty message with all-zero
    // randomness.
    const Bytes message = testing::pattern_bytes(i * 13u);
    const auto sig = key.sign(message, as_bytes("ctx"), rnd);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(verify(kMlDsa65, key.public_key(), message, as_bytes("ctx"), *sig).has_value());
    EXPECT_FALSE(verify(kMlDsa65, key.public_key(), message, as_bytes("ctz"), *sig).has_value());
    EXPECT_NE(*sig, previous);
    previous = *sig;
  }
}

}  // namespace
}  // namespace marvek::crypto::mldsa
