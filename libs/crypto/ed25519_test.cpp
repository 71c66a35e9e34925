#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <optional>
#include <random>

#include "build_paths.hpp"
#include "crypto/ed25519_internal.hpp"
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

// The checks made in their plain order: S, key, R, then the equation; nothing when accepted.
std::optional<CryptoError::Kind> plain_verdict(const Bytes& pk, const Bytes& sig,
                                               const Bytes& msg) {
  if (!detail::below_order(std::span(sig).last<32>())) return CryptoError::Kind::MalformedSignature;
  if (crypto_core_ed25519_is_valid_point(pk.data()) != 1)
    return CryptoError::Kind::InvalidPublicKey;
  if (crypto_core_ed25519_is_valid_point(sig.data()) != 1)
    return CryptoError::Kind::MalformedSignature;
  if (crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) != 0)
    return CryptoError::Kind::SignatureMismatch;
  return std::nullopt;
}

// Signatures of random keys with R, S, key or message spoilt in the ways verifiers differ on
// (torsion added to R or the key, the identity, random bytes, a flipped bit) give the same
// verdict as the plain checks, also when the same keys come again.
TEST(Ed25519Strict, SameVerdictAsThePlainChecks) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(91);
  const auto random_bytes = [&](std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  };
  // A point of order 8 (the encoding of a torsion point in RFC 8032's test keys' family).
  const Bytes torsion =
      testing::from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a").value();
  Bytes identity(32, 0);
  identity[0] = 1;
  std::vector<std::pair<Bytes, Bytes>> keys;  // public, secret
  for (int k = 0; k < 6; ++k) {
    Bytes pk(crypto_sign_PUBLICKEYBYTES), sk(crypto_sign_SECRETKEYBYTES);
    const Bytes seed = random_bytes(32);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    keys.emplace_back(pk, sk);
  }
  int accepted = 0;
  for (int round = 0; round < 600; ++round) {
    const auto& [pk0, sk] = keys[rng() % keys.size()];
    Bytes pk = pk0;
    Bytes msg = random_bytes(rng() % 200);
    Bytes sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
    switch (round % 8) {
      case 0:
        break;
      case 1:  // R plus torsion
        ASSERT_EQ(crypto_core_ed25519_add(sig.data(), sig.data(), torsion.data()), 0);
        break;
      case 2:
        std::copy(identity.begin(), identity.end(), sig.begin());
        break;
      case 3: {
        const Bytes r = random_bytes(32);
        std::copy(r.begin(), r.end(), sig.begin());
        break;
      }
      case 4:  // key plus torsion
        ASSERT_EQ(crypto_core_ed25519_add(pk.data(), pk.data(), torsion.data()), 0);
        break;
      case 5:
        if (!msg.empty())
          msg[rng() % msg.size()] ^= 1;
        else
          msg.push_back(0);
        break;
      case 6:
        sig[32 + rng() % 32] ^= static_cast<std::uint8_t>(1 << (rng() % 8));
        break;
      case 7:
        sig[rng() % 32] ^= static_cast<std::uint8_t>(1 << (rng() % 8));
        break;
    }
    const auto expected = plain_verdict(pk, sig, msg);
    const auto result = verify_strict(std::span(pk).first<32>(), std::span(sig).first<64>(), msg);
    if (!expected) {
      EXPECT_TRUE(result.has_value()) << round;
      ++accepted;
    } else {
      ASSERT_FALSE(result.has_value()) << round;
      EXPECT_EQ(result.error().kind(), *expected) << round;
    }
  }
  EXPECT_GE(accepted, 70);
}

}  // namespace
}  // namespace marvek::crypto::ed25519
