/*
 * Runs VRF verification over a file of reference cases and compares the output, or the kind of
 * error, with what each case expects. A separate test alters the Gamma of the first case to reach
 * the subgroup check.
 */
#include "crypto/vrf/ecvrf.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::vrf {
namespace {

using testing::from_hex;

struct Case {
  std::string name, expect;
  Bytes public_key, alpha, proof, output;
};

std::vector<Case> load_cases() {
  std::vector<Case> out;
  const auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/vrf.txt");
  EXPECT_TRUE(records.has_value());
  for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
    // The size is tested first so that the seven fields can be indexed; a bad record fails the
    // test but the remaining ones are still loaded.
    if (r.size() != 7 || r[0] != "case") {
      ADD_FAILURE() << "bad vector record";
      continue;
    }
    out.push_back({r[1], r[2], from_hex(r[3]).value(), from_hex(r[4]).value(),
                   from_hex(r[5]).value(), from_hex(r[6]).value()});
  }
  return out;
}

TEST(Vrf, VerdictsMatchTheReference) {
  const auto cases = load_cases();
  ASSERT_GE(cases.size(), 20u);
  using K = CryptoError::Kind;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify(c.public_key, c.alpha, c.proof);
    if (c.expect == "accept") {
      ASSERT_TRUE(result.has_value()) << result.error().debug();
      EXPECT_EQ(Bytes(result->begin(), result->end()), c.output);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const K kind = result.error().kind();
    if (c.expect == "key") {
      EXPECT_EQ(kind, K::InvalidPublicKey);
    } else if (c.expect == "length") {
      EXPECT_EQ(kind, K::Length);
    } else if (c.expect == "malformed") {
      EXPECT_EQ(kind, K::MalformedProof);
    } else if (c.expect == "mismatch") {
      EXPECT_EQ(kind, K::ProofMismatch);
    } else {
      // Any other expectation word leaves open which of the two checks refuses the proof.
      EXPECT_TRUE(kind == K::MalformedProof || kind == K::ProofMismatch) << c.expect;
    }
  }
}

// A proof whose Gamma has a small-order component added: on the curve, not in the subgroup.
TEST(Vrf, GammaOutsideTheSubgroupIsMalformed) {
  const auto cases = load_cases();
  // This case needs a valid key and a nonzero challenge, because verify tests both before it looks
  // at Gamma.
  const Case& good = cases.front();
  Bytes proof = good.proof;
  const Bytes order_four(32, 0);  // (sqrt(-1), 0), of order 4
  // Overwrites only the first 32 bytes of the proof, which are Gamma; the challenge and the scalar
  // stay as they were.
  ASSERT_EQ(crypto_core_ed25519_add(proof.data(), good.proof.data(), order_four.data()), 0);
  const auto result = verify(good.public_key, good.alpha, proof);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), CryptoError::Kind::MalformedProof);
}

}  // namespace
}  // namespace marvek::crypto::vrf
