/*
 * Checks ML-DSA verification against the cases in ml_dsa.txt, and tests the signature encoding and
 * ring arithmetic beneath it. The vectors are parsed once into a shared list: key records fill a
 * name table, and case records look their key up there. Each case runs through both the one-shot
 * call and a prepared key, which must agree. Accepted cases also feed the round-trip test, while
 * the ring test uses its own pseudorandom polynomials.
 */
#include "crypto/ml_dsa.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "build_paths.hpp"
#include "crypto/ml_dsa_internal.hpp"
#include "crypto/test_vectors.hpp"

namespace marvek::crypto::mldsa {
namespace {

using testing::from_hex;
using testing::message_field;

// Null for an unknown name, which ReferenceVectors asserts against before use. The addresses are
// those of the shared constants, so the round-trip test can compare them by pointer.
const Params* params_named(std::string_view name) {
  if (name == kMlDsa44.name) return &kMlDsa44;
  if (name == kMlDsa65.name) return &kMlDsa65;
  return nullptr;
}

struct VectorCase {
  std::string name;
  const Params* params;
  Bytes public_key, context, message, signature;
  std::string expect;
};

std::vector<VectorCase> load_cases() {
  auto records = testing::read_vector_file(MARVEK_VECTOR_DIR "/ml_dsa.txt");
  EXPECT_TRUE(records.has_value());
  std::map<std::string, std::pair<const Params*, Bytes>> keys;
  std::vector<VectorCase> cases;
  for (const auto& r : records.value_or(std::vector<testing::VectorRecord>{})) {
    if (r[0] == "key" && r.size() == 4) {
      keys[r[1]] = {params_named(r[2]), from_hex(r[3]).value()};
    } else if (r[0] == "case" && r.size() == 7) {
      VectorCase c;
      c.name = r[1];
      // The field is a key name, or name:hex to keep that key's parameter set but replace its
      // bytes, which allows keys of the wrong length. Without a colon, substr(0, npos) takes the
      // whole field. The key record must come first, or at() throws.
      const std::size_t colon = r[2].find(':');
      const auto& key = keys.at(r[2].substr(0, colon));
      c.params = key.first;
      c.public_key =
          colon == std::string::npos ? key.second : from_hex(r[2].substr(colon + 1)).value();
      c.expect = r[3];
      c.context = from_hex(r[4]).value();
      c.message = message_field(r[5]).value();
      c.signature = from_hex(r[6]).value();
      cases.push_back(std::move(c));
    } else {
      ADD_FAILURE() << "bad vector record " << r[0];
    }
  }
  return cases;
}

const std::vector<VectorCase>& cases() {
  static const std::vector<VectorCase> all = load_cases();
  return all;
}

TEST(MlDsa, ReferenceVectors) {
  ASSERT_GE(cases().size(), 40u);
  const std::map<std::string, CryptoError::Kind> kinds = {
      {"mismatch", CryptoError::Kind::SignatureMismatch},
      {"malformed", CryptoError::Kind::MalformedSignature},
      {"length", CryptoError::Kind::Length},
      {"context", CryptoError::Kind::ContextTooLong},
  };
  for (const VectorCase& c : cases()) {
    ASSERT_NE(c.params, nullptr) << c.name;
    auto result = verify(*c.params, c.public_key, c.message, c.context, c.signature);
    if (c.expect == "accept") {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().debug();
    } else if (c.expect == "reject") {
      // This word admits any error kind; the words in the map demand one exact kind.
      EXPECT_FALSE(result.has_value()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind(), kinds.at(c.expect))
          << c.name << ": " << result.error().debug();
    }
    // A prepared key answers every case as the plain call does.
    auto key = VerifyingKey::prepare(*c.params, c.public_key);
    // A failed prepare must report Length, and verify() checks the key's size before the signature
    // and context, so it must give the same kind even when those are wrong too.
    if (!key) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(key.error().kind(), CryptoError::Kind::Length) << c.name;
      EXPECT_EQ(result.error().kind(), CryptoError::Kind::Length) << c.name;
      continue;
    }
    auto prepared = verify(*key, c.message, c.context, c.signature);
    ASSERT_EQ(prepared.has_value(), result.has_value()) << c.name;
    if (!result) {
      EXPECT_EQ(prepared.error().kind(), result.error().kind()) << c.name;
    }
  }
}

// Byte equality holds because decoding admits a single form of the hint, with indices strictly
// rising and unused slots zero, and the encoder writes that form. The span is built without a
// length check, so the case needs a full-size signature, as accepted ones have.
template <const Params& P>
void expect_round_trip(const VectorCase& c) {
  detail::Signature<P> sig;
  const std::span<const std::uint8_t, P.signature_size()> bytes(c.signature.data(),
                                                                P.signature_size());
  ASSERT_TRUE(detail::decode_signature<P>(bytes, sig));
  std::array<std::uint8_t, P.signature_size()> again;
  detail::encode_signature<P>(sig, again);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), c.signature.begin())) << c.name;
}

TEST(MlDsa, SignatureEncodingRoundTrips) {
  int checked = 0;
  for (const VectorCase& c : cases()) {
    if (c.expect != "accept") continue;
    if (c.params == &kMlDsa44) expect_round_trip<kMlDsa44>(c);
    if (c.params == &kMlDsa65) expect_round_trip<kMlDsa65>(c);
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

// The transform, Montgomery products and inverse together must give the negacyclic product in
// Z_q[X]/(X^256 + 1).
TEST(MlDsa, TransformMultipliesInTheRing) {
  using detail::kN;
  using detail::Poly;
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> coeff(-(kQ - 1), kQ - 1);
  for (int round = 0; round < 4; ++round) {
    Poly a, b;
    for (auto& v : a) v = coeff(rng);
    for (auto& v : b) v = coeff(rng);
    std::array<std::int64_t, kN> want{};
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < kN; ++j) {
        const std::int64_t p = std::int64_t{a[i]} * b[j] % kQ;
        // X^256 = -1 in this ring, so terms of degree 256 and up wrap round with the sign flipped:
        // i = 200 and j = 100 subtract from coefficient 44.
        if (i + j < kN)
          want[i + j] = (want[i + j] + p) % kQ;
        else
          want[i + j - kN] = (want[i + j - kN] - p) % kQ;
      }
    }
    Poly fa = a, fb = b, product{};
    detail::ntt(fa);
    detail::ntt(fb);
    detail::pointwise_acc(product, fa, fb);
    for (auto& v : product) v = detail::reduce32(v);
    detail::inverse_ntt_to_mont(product);
    for (int i = 0; i < kN; ++i) {
      // The two sides may be different representatives of one residue, so their difference is
      // tested modulo q, not the values for equality.
      ASSERT_EQ((std::int64_t{product[i]} - want[i]) % kQ, 0) << "coefficient " << i;
    }
  }
}

}  // namespace
}  // namespace marvek::crypto::mldsa
