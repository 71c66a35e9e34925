#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::ed25519 {
namespace {

// Refused keys, R values and S values, each of which some lenient or cofactored verifier
// accepts, beside RFC 8032's own examples.
TEST(Ed25519Strict, ReferenceTable) {
  auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/ed25519.txt");
  ASSERT_TRUE(records.has_value());
  ASSERT_GE(records->size(), 60u);
  const std::map<std::string, CryptoError::Kind> kinds = {
      {"key", CryptoError::Kind::InvalidPublicKey},
      {"r-or-s", CryptoError::Kind::MalformedSignature},
      {"mismatch", CryptoError::Kind::SignatureMismatch},
  };
  for (const auto& r : *records) {
    ASSERT_EQ(r.size(), 6u);
    const Bytes pk = testing::from_hex(r[3]).value();
    const Bytes sig = testing::from_hex(r[4]).value();
    const Bytes msg = testing::from_hex(r[5]).value();
    ASSERT_EQ(pk.size(), kPublicKeySize);
    ASSERT_EQ(sig.size(), kSignatureSize);
    auto result = verify_strict(std::span(pk).first<32>(), std::span(sig).first<64>(), msg);
    if (r[2] == "accept") {
      EXPECT_TRUE(result.has_value()) << r[1] << ": " << result.error().debug();
    } else {
      ASSERT_FALSE(result.has_value()) << r[1];
      EXPECT_EQ(result.error().kind(), kinds.at(r[2])) << r[1] << ": " << result.error().debug();
    }
  }
}

}  // namespace
}  // namespace marvek::crypto::ed25519
