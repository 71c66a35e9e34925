/*
 * Checks both cipher suites through the CipherSuite interface, against recorded vectors and
 * against libsodium. Vector tests take the records whose first field names the operation, pick the
 * suite from the second and decode the rest as bytes, labels or a length. They first demand
 * records for both suites, so a suite absent from the vector file can't pass by having nothing to
 * check. The other tests feed bad inputs, or compare MACs and signatures with libsodium on
 * pseudo-random data from fixed seeds.
 */
#include "mls/suite/cipher_suite.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "mls/testing/random.hpp"

namespace marvek::mls {
namespace {

using crypto::CryptoError;
using crypto::testing::from_hex;
using crypto::testing::message_field;
using crypto::testing::VectorRecord;

Bytes field(const std::string& text) { return message_field(text).value(); }
std::string text(const std::string& hex) {
  const Bytes b = field(hex);
  return std::string(b.begin(), b.end());
}
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

const CipherSuite& suite_of(const std::string& hex) {
  const Bytes id = field(hex);
  // The id is big-endian: "004f" gives the bytes 0x00 and 0x4f, so 0x00 << 8 | 0x4f = 0x004F. The
  // reference points at the suite itself, not into the temporary Result.
  return *find_suite(static_cast<std::uint16_t>(id.at(0) << 8 | id.at(1))).value();
}

std::vector<VectorRecord> records(const std::string& kind) {
  const auto all =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/mls.txt").value();
  // File order is kept. A kind with no records gives an empty list, which expect_both_suites then
  // reports.
  std::vector<VectorRecord> out;
  for (const auto& r : all)
    if (r.at(0) == kind) out.push_back(r);
  return out;
}

// Every function is checked for both suites; each kind must have records for both.
void expect_both_suites(const std::vector<VectorRecord>& rs) {
  // The ids are compared as text, so the hex must be lower case. EXPECT rather than ASSERT lets
  // the caller still run the records it has.
  bool x25519 = false, xwing = false;
  for (const auto& r : rs) {
    x25519 |= r.at(1) == "0001";
    xwing |= r.at(1) == "004f";
  }
  EXPECT_TRUE(x25519 && xwing);
}

TEST(MlsSuite, LabelledExpansionMatchesTheReference) {
  const auto expands = records("expand");
  expect_both_suites(expands);
  // Fields from index 2: secret, label, context, output length in decimal, expected output.
  for (const auto& r : expands) {
    const auto out =
        suite_of(r[1]).expand_with_label(field(r[2]), text(r[3]), field(r[4]), std::stoul(r[5]));
    ASSERT_TRUE(out) << out.error().debug();
    EXPECT_EQ(bytes_of(*out), field(r[6])) << r[1] << " " << text(r[3]);
  }
  const auto derives = records("derive");
  expect_both_suites(derives);
  // These records have no context or length, so the expected output sits at index 4.
  for (const auto& r : derives) {
    const auto out = suite_of(r[1]).derive_secret(field(r[2]), text(r[3]));
    ASSERT_TRUE(out) << out.error().debug();
    EXPECT_EQ(bytes_of(*out), field(r[4])) << r[1] << " " << text(r[3]);
  }
}

TEST(MlsSuite, LabelledSignaturesMatchTheReferenceAndBindTheLabel) {
  const auto signs = records("sign");
  expect_both_suites(signs);
  for (const auto& r : signs) {
    const CipherSuite& suite = suite_of(r[1]);
    const Bytes seed = field(r[2]), public_key = field(r[3]), content = field(r[5]);
    const std::string label = text(r[4]);
    EXPECT_EQ(suite.signature_key_from_seed(seed).value().public_key, public_key);
    const auto signature = suite.sign_with_label(seed, label, content);
    ASSERT_TRUE(signature) << signature.error().debug();
    // Ed25519 signing is deterministic, so our signature can be compared byte for byte with the
    // recorded one.
    EXPECT_EQ(*signature, field(r[6])) << label;
    EXPECT_TRUE(suite.verify_with_label(public_key, label, content, *signature));

    // The label is part of what is signed, so one extra character makes a well-formed signature
    // fail as a mismatch, not as malformed.
    const auto other_label = suite.verify_with_label(public_key, label + "x", content, *signature);
    ASSERT_FALSE(other_label);
    EXPECT_EQ(other_label.error().crypto_error()->kind(), CryptoError::Kind::SignatureMismatch);
    // One flipped bit must be refused; the kind of error is left open.
    Bytes changed = *signature;
    changed[5] ^= 0x01;
    EXPECT_FALSE(suite.verify_with_label(public_key, label, content, changed));
  }
}

TEST(MlsSuite, ReferenceCiphertextsOpenAndOursRoundTrip) {
  const auto encrypts = records("encrypt");
  expect_both_suites(encrypts);
  for (const auto& r : encrypts) {
    const CipherSuite& suite = suite_of(r[1]);
    const Bytes private_key = field(r[2]), public_key = field(r[3]), context = field(r[5]),
                plaintext = field(r[6]), kem_output = field(r[7]), ciphertext = field(r[8]);
    const std::string label = text(r[4]);
    EXPECT_EQ(suite.hpke_public_key(private_key).value(), public_key) << r[1];

    // The recorded ciphertext can only be opened, not reproduced, because no field read here gives
    // its encapsulation randomness. Sealing is therefore checked by a round trip below.
    const auto opened =
        suite.decrypt_with_label(private_key, label, context, kem_output, ciphertext);
    ASSERT_TRUE(opened) << r[1] << ": " << opened.error().debug();
    EXPECT_EQ(*opened, plaintext);
    // The label is bound into the HPKE info.
    const auto wrong =
        suite.decrypt_with_label(private_key, label + "x", context, kem_output, ciphertext);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().crypto_error()->kind(), CryptoError::Kind::AuthenticationFailure);

    // Ours from fixed randomness: reproducible, and it opens.
    testing::FixedRandom first(7), second(7);
    const auto sealed = suite.encrypt_with_label(public_key, label, context, plaintext, first);
    ASSERT_TRUE(sealed) << sealed.error().debug();
    // The second source is built like the first but is still unused, so this seal draws the same
    // bytes. The comparison covers both kem_output and ciphertext.
    EXPECT_EQ(suite.encrypt_with_label(public_key, label, context, plaintext, second).value(),
              *sealed);
    EXPECT_EQ(
        suite
            .decrypt_with_label(private_key, label, context, sealed->kem_output, sealed->ciphertext)
            .value(),
        plaintext);
  }
}

TEST(MlsSuite, RefHashAndKeyPackageReferenceMatchTheReference) {
  const auto hashes = records("refhash");
  expect_both_suites(hashes);
  for (const auto& r : hashes) {
    const CipherSuite& suite = suite_of(r[1]);
    const std::string label = text(r[2]);
    EXPECT_EQ(suite.ref_hash(label, field(r[3])).value(), field(r[4])) << label;
    // make_key_package_ref supplies this label itself, so the same record checks it too.
    if (label == "MLS 1.0 KeyPackage Reference") {
      EXPECT_EQ(suite.make_key_package_ref(field(r[3])).value(), field(r[4]));
    }
  }
}

TEST(MlsSuite, UnknownSuitesAndBadInputsAreRefused) {
  const auto unknown = find_suite(0x0003);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), SuiteError::unknown_suite(3));
  EXPECT_EQ(unknown.error().message(), "cipher suite 0x0003 is not supported");

  for (const std::uint16_t id : {kSuiteXWingAes128Sha256Ed25519, kSuiteX25519Aes128Sha256Ed25519}) {
    const CipherSuite& suite = *find_suite(id).value();
    EXPECT_EQ(suite.id(), id);
    EXPECT_EQ(suite.hash_size(), 32U);
    // With a 32-byte hash the limit is 255 * 32 = 8160 bytes, so the 8161 asked for below is the
    // first length refused.
    const Bytes secret(32, 0x11);
    // HKDF cannot give more than 255 blocks.
    EXPECT_FALSE(suite.expand_with_label(secret, "x", {}, 255 * 32 + 1));
    // One byte short of a 32-byte seed.
    EXPECT_EQ(suite.sign_with_label(Bytes(31, 1), "x", {}).error().crypto_error()->kind(),
              CryptoError::Kind::Length);
    // The public key has the right size, so the Length error comes from the signature, one byte
    // short of 64.
    EXPECT_EQ(
        suite.verify_with_label(Bytes(32, 0), "x", {}, Bytes(63, 0)).error().crypto_error()->kind(),
        CryptoError::Kind::Length);
    // The public key is derived from a private key of valid size, so the failing random source is
    // what stops the seal.
    testing::FailingRandom broken;
    const Bytes private_key(32, 0x42);
    const Bytes public_key = suite.hpke_public_key(private_key).value();
    const auto no_randomness = suite.encrypt_with_label(public_key, "x", {}, {}, broken);
    ASSERT_FALSE(no_randomness);
    EXPECT_EQ(no_randomness.error().crypto_error()->kind(),
              CryptoError::Kind::RandomnessUnavailable);
    // Five bytes fit neither KEM's output. The ciphertext is exactly one tag long, so its size is
    // not what gets refused.
    EXPECT_EQ(suite.decrypt_with_label(private_key, "x", {}, Bytes(5, 0), Bytes(16, 0))
                  .error()
                  .crypto_error()
                  ->kind(),
              CryptoError::Kind::Length);
  }
}

// The MAC is HMAC-SHA256 as libsodium computes it, for keys shorter than, as long as and longer
// than the hash's block and for inputs across block edges.
TEST(MlsSuite, MacIsHmacSha256) {
  // sodium_init returns 0 the first time, 1 if already initialised and -1 on failure, so tests can
  // run in any order.
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(91);
  const CipherSuite& suite = *find_suite(kSuiteXWingAes128Sha256Ed25519).value();
  // HMAC zero-pads keys up to SHA-256's 64-byte block and hashes longer ones first, so 63, 64 and
  // 65 straddle that switch.
  for (const std::size_t key_size : {0u, 1u, 32u, 63u, 64u, 65u, 100u, 200u})
    for (const std::size_t data_size : {0u, 1u, 55u, 56u, 64u, 119u, 1000u, 17000u}) {
      Bytes key(key_size), data(data_size);
      for (auto& b : key) b = static_cast<std::uint8_t>(rng());
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      Bytes expected(crypto_auth_hmacsha256_BYTES);
      // libsodium declares its pointers non-null even for empty inputs.
      static const std::uint8_t none = 0;
      // The streaming calls accept a key of any length; the one-shot crypto_auth_hmacsha256 takes
      // only 32-byte keys.
      crypto_auth_hmacsha256_state state;
      crypto_auth_hmacsha256_init(&state, key.empty() ? &none : key.data(), key.size());
      crypto_auth_hmacsha256_update(&state, data.empty() ? &none : data.data(), data.size());
      crypto_auth_hmacsha256_final(&state, expected.data());
      EXPECT_EQ(suite.mac(key, data), expected) << key_size << " " << data_size;
      EXPECT_TRUE(suite.verify_mac(key, data, expected));
    }
}

// Signatures are libsodium's Ed25519 signatures of the seed's key pair, whatever order keys come
// in, on several threads at once.
TEST(MlsSuite, SignaturesAreThoseOfTheSeedsKeyPair) {
  ASSERT_GE(sodium_init(), 0);
  const CipherSuite& suite = *find_suite(kSuiteXWingAes128Sha256Ed25519).value();
  // Each run has its own generator and counter and shares only the suite, so two can run at once.
  // Mismatches are counted here and asserted on the main thread.
  const auto run = [&](unsigned seed_of_run, int* mismatches) {
    std::mt19937 rng(seed_of_run);
    // Three seeds over 60 rounds make keys both repeat and alternate, which would expose key state
    // wrongly carried from one call to the next.
    std::vector<Bytes> seeds(3, Bytes(32));
    for (auto& seed : seeds)
      for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 60; ++i) {
      const Bytes& seed = seeds[rng() % seeds.size()];
      Bytes message(rng() % 300);
      for (auto& b : message) b = static_cast<std::uint8_t>(rng());
      // libsodium signs with a 64-byte secret key, while sign() takes the 32-byte seed, so the
      // seed is expanded first.
      Bytes pk(crypto_sign_PUBLICKEYBYTES), sk(crypto_sign_SECRETKEYBYTES);
      crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
      Bytes expected(crypto_sign_BYTES);
      crypto_sign_detached(expected.data(), nullptr, message.data(), message.size(), sk.data());
      if (suite.sign(seed, message).value() != expected) ++*mismatches;
    }
  };
  int first = 0, second = 0;
  std::thread other(run, 7u, &second);
  run(91u, &first);
  // Joining first makes it safe to read second, which the other thread writes.
  other.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace marvek::mls
