/*
 * Checks that key packages survive encoding and decoding, validate, and fail with the expected
 * error when altered. The package under test is built from fixed parameters, a fixed seed and a
 * fixed random source, so a change in its encoding shows as a mismatch with a committed file. Some
 * packages are altered after signing, which tests the signatures and the checks ahead of them.
 * Others are signed again after the change, which reaches the rules checked behind the signatures.
 */
#include "mls/tree/key_package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "mls/testing/print.hpp"
#include "mls/testing/random.hpp"

namespace marvek::mls {

namespace {

using crypto::testing::from_hex;

// Lies inside the lifetime that params() sets, so an unaltered package is current whatever the
// machine's clock says.
constexpr std::uint64_t kNow = 1'800'000'000;

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

const CipherSuite& xwing() { return *find_suite(kSuiteXWingAes128Sha256Ed25519).value(); }

Bytes signature_seed() { return Bytes(32, 0x5A); }

// The version, suite and credential type in use are each listed in the capabilities; tests break a
// rule by editing one field. The byte offset in the malformed-input test counts on these list
// sizes.
KeyPackageParams params() {
  KeyPackageParams p;
  p.credential = {kCredentialBasic, Bytes{'a', 'l', 'i', 'c', 'e'}};
  p.capabilities.versions = {kProtocolVersionMls10};
  p.capabilities.cipher_suites = {kSuiteXWingAes128Sha256Ed25519};
  p.capabilities.credentials = {kCredentialBasic};
  p.lifetime = {1'700'000'000, 4'000'000'000};
  return p;
}

// Starts a new random source with the same seed on each call, so tests can call it again and get
// an equal package.
KeyPackageBundle ours() {
  testing::FixedRandom random(90);
  return create_key_package(xwing(), params(), signature_seed(), random).value();
}

// The key packages ts-mls made; ours are checked by ts-mls in the generator.
std::vector<Bytes> reference_key_packages(const std::string& suite) {
  const auto records =
      crypto::testing::read_vector_file(std::string(MARVEK_VECTOR_DIR) + "/mls.txt").value();
  std::vector<Bytes> out;
  for (const auto& r : records)
    if (r.at(0) == "keypackage" && r.at(1) == suite) out.push_back(from_hex(r.at(2)).value());
  return out;
}

TEST(MlsKeyPackage, OursIsReproducibleAndIsTheCommittedFixture) {
  const auto bundle = ours();
  const Bytes encoded = encode_key_package(bundle.key_package).value();
  EXPECT_EQ(encode_key_package(ours().key_package).value(), encoded);
  EXPECT_TRUE(validate_key_package(bundle.key_package, xwing(), kNow));
  EXPECT_EQ(decode_key_package(encoded).value(), bundle.key_package);

  const std::string path = std::string(MARVEK_FIXTURE_DIR) + "/mls/key_package_004f.hex";
  // Writing comes before reading, and the temporary stream closes at the end of its statement, so
  // a run with the variable set compares against the file it has just written.
  if (std::getenv("MARVEK_WRITE_MLS_FIXTURES") != nullptr)
    std::ofstream(path) << hex(encoded) << "\n";
  std::ifstream in(path);
  std::string committed;
  in >> committed;
  EXPECT_EQ(committed, hex(encoded)) << "the key package the generator checks in ts-mls changed";
}

TEST(MlsKeyPackage, ReferenceKeyPackagesDecodeValidateAndReencode) {
  for (const std::string suite : {"004f", "0001"}) {
    const auto packages = reference_key_packages(suite);
    // Without this, a suite name that matches no record would let the loop pass with nothing
    // tested.
    ASSERT_FALSE(packages.empty()) << suite;
    for (const auto& bytes : packages) {
      const auto kp = decode_key_package(bytes);
      ASSERT_TRUE(kp) << kp.error().debug();
      const auto& s = *find_suite(kp->cipher_suite).value();
      const auto valid = validate_key_package(*kp, s, kNow);
      EXPECT_TRUE(valid) << suite << ": " << valid.error().debug();
      EXPECT_EQ(encode_key_package(*kp).value(), bytes);
    }
  }
}

TEST(MlsKeyPackage, BrokenKeyPackagesAreRefused) {
  const KeyPackage good = ours().key_package;
  struct Case {
    std::string name;
    void (*change)(KeyPackage&);
    TreeError::Kind error;
  };
  // The expected kinds pin the order of checks. The expired lifetime is reported as a bad leaf
  // signature because that signature covers the lifetime and is verified first. A changed version
  // or suite also spoils the package signature, so those two checks have to come before it.
  const std::vector<Case> cases = {
      {"changed leaf signature", [](KeyPackage& kp) { kp.leaf_node.signature[3] ^= 0x10; },
       TreeError::Kind::BadLeafSignature},
      {"changed credential", [](KeyPackage& kp) { kp.leaf_node.credential.data[0] = 'b'; },
       TreeError::Kind::BadLeafSignature},
      {"changed key package signature", [](KeyPackage& kp) { kp.signature[0] ^= 0x01; },
       TreeError::Kind::BadKeyPackageSignature},
      {"changed init key", [](KeyPackage& kp) { kp.init_key[10] ^= 0x01; },
       TreeError::Kind::BadKeyPackageSignature},
      {"expired lifetime", [](KeyPackage& kp) { kp.leaf_node.lifetime.not_after = kNow - 1; },
       TreeError::Kind::BadLeafSignature},
      {"other version", [](KeyPackage& kp) { kp.version = 2; },
       TreeError::Kind::UnsupportedVersion},
      {"other suite", [](KeyPackage& kp) { kp.cipher_suite = kSuiteX25519Aes128Sha256Ed25519; },
       TreeError::Kind::WrongSuite},
  };
  for (const auto& c : cases) {
    KeyPackage kp = good;
    c.change(kp);
    const auto result = validate_key_package(kp, xwing(), kNow);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.error) << c.name << ": " << result.error().debug();
  }
}

// With the two signatures verified at once (here on two threads), the verdicts are the same and
// a leaf's error still comes before the key package's.
TEST(MlsKeyPackage, SignaturesCheckedAtOnceGiveTheSameVerdicts) {
  // Gives each index its own thread and joins them all before returning, since the work may refer
  // to state in the caller's frame.
  const ParallelRun two_threads = [](std::size_t count,
                                     const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, i);
    for (auto& t : threads) t.join();
  };
  const KeyPackage good = ours().key_package;
  KeyPackage leaf_spoilt = good, package_spoilt = good, both_spoilt = good;
  leaf_spoilt.leaf_node.signature[3] ^= 0x10;
  package_spoilt.signature[0] ^= 0x01;
  // With both signatures broken, either thread may finish first, yet the leaf's error must be the
  // one returned.
  both_spoilt.leaf_node.signature[3] ^= 0x10;
  both_spoilt.signature[0] ^= 0x01;
  EXPECT_TRUE(validate_key_package(good, xwing(), kNow, two_threads));
  for (const auto& [kp, kind] : {std::pair{leaf_spoilt, TreeError::Kind::BadLeafSignature},
                                 std::pair{package_spoilt, TreeError::Kind::BadKeyPackageSignature},
                                 std::pair{both_spoilt, TreeError::Kind::BadLeafSignature}}) {
    const auto at_once = validate_key_package(kp, xwing(), kNow, two_threads);
    const auto in_turn = validate_key_package(kp, xwing(), kNow);
    ASSERT_FALSE(at_once);
    ASSERT_FALSE(in_turn);
    EXPECT_EQ(at_once.error().kind(), kind);
    EXPECT_EQ(in_turn.error().kind(), kind);
  }
}

// Rules that hold even under a valid signature: the packages are re-signed after the change.
TEST(MlsKeyPackage, SignedButInvalidKeyPackagesAreRefused) {
  // The package signature covers the encoded leaf with its signature, so the leaf is signed first.
  // Both signatures then verify, and what validation refuses is the broken rule itself.
  const auto resign = [](KeyPackageParams p, auto change) {
    testing::FixedRandom random(91);
    auto kp = create_key_package(xwing(), p, signature_seed(), random).value().key_package;
    change(kp);
    EXPECT_TRUE(sign_leaf_node(kp.leaf_node, xwing(), signature_seed()));
    // Re-sign the package itself: its encoding with an empty signature, less that length byte.
    kp.signature.clear();
    Bytes tbs = encode_key_package(kp).value();
    tbs.pop_back();
    kp.signature = xwing().sign_with_label(signature_seed(), "KeyPackageTBS", tbs).value();
    return kp;
  };
  const auto nothing = [](KeyPackage&) {};

  KeyPackageParams expired = params();
  // Both ends of a lifetime count as valid, so ending one second before kNow is the nearest
  // expired case, and starting one second after it the nearest future one.
  expired.lifetime = {1'000, kNow - 1};
  EXPECT_EQ(validate_key_package(resign(expired, nothing), xwing(), kNow).error(),
            TreeError::lifetime_not_current(kNow));
  KeyPackageParams future = params();
  future.lifetime = {kNow + 1, kNow + 10};
  EXPECT_EQ(validate_key_package(resign(future, nothing), xwing(), kNow).error().kind(),
            TreeError::Kind::LifetimeNotCurrent);

  const auto same_keys = [](KeyPackage& kp) { kp.init_key = kp.leaf_node.encryption_key; };
  EXPECT_EQ(validate_key_package(resign(params(), same_keys), xwing(), kNow).error(),
            TreeError::init_key_is_encryption_key());

  // An X-Wing public key is 1216 bytes long, so 32 bytes fail the length check. The cause sits two
  // layers down: the tree error wraps a suite error, which wraps the crypto error.
  const auto short_init_key = [](KeyPackage& kp) { kp.init_key.resize(32); };
  EXPECT_EQ(validate_key_package(resign(params(), short_init_key), xwing(), kNow)
                .error()
                .suite_error()
                ->crypto_error()
                ->kind(),
            crypto::CryptoError::Kind::Length);

  KeyPackageParams no_credential = params();
  no_credential.capabilities.credentials = {0xF4E1};
  EXPECT_EQ(validate_key_package(resign(no_credential, nothing), xwing(), kNow).error(),
            TreeError::credential_not_in_capabilities(kCredentialBasic));

  KeyPackageParams unlisted = params();
  // Type 1 is a default extension and needs no listing, so the error names 0xF4E0. Once that is
  // listed, the same leaf passes with type 1 still unlisted.
  unlisted.leaf_extensions = {{0x0001, {1, 2}}, {0xF4E0, {3}}};
  EXPECT_EQ(validate_key_package(resign(unlisted, nothing), xwing(), kNow).error(),
            TreeError::extension_not_in_capabilities(0xF4E0));
  unlisted.capabilities.extensions = {0xF4E0};
  EXPECT_TRUE(validate_key_package(resign(unlisted, nothing), xwing(), kNow));
}

TEST(MlsKeyPackage, RegisteredCredentialTypesDecodeAndOthersAreRefused) {
  KeyPackageParams p = params();
  p.credential = {0xF4E1, Bytes{9, 8, 7}};
  p.capabilities.credentials = {0xF4E1};
  testing::FixedRandom random(92);
  const auto kp = create_key_package(xwing(), p, signature_seed(), random).value().key_package;
  const Bytes encoded = encode_key_package(kp).value();

  EXPECT_EQ(decode_key_package(encoded).error(), TreeError::unsupported_credential(0xF4E1));
  const CredentialTypes registered{{0xF4E1}};
  const auto decoded = decode_key_package(encoded, registered);
  ASSERT_TRUE(decoded) << decoded.error().debug();
  EXPECT_EQ(decoded->leaf_node.credential, p.credential);
  EXPECT_TRUE(validate_key_package(*decoded, xwing(), kNow));
}

TEST(MlsKeyPackage, MalformedKeyPackagesAreRefusedByTheDecoder) {
  const Bytes encoded = encode_key_package(ours().key_package).value();
  Bytes longer = encoded;
  longer.push_back(0);
  EXPECT_EQ(decode_key_package(longer).error(),
            TreeError::malformed(CodecError::trailing_bytes(1)));
  // The cuts leave nothing, stop inside the two-byte suite after the two-byte version, stop
  // midway, and drop the last byte.
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{3}, encoded.size() / 2, encoded.size() - 1}) {
    const auto r = decode_key_package(ByteView(encoded).first(cut));
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().kind(), TreeError::Kind::Malformed) << cut;
  }
  // Leaf node source 4 does not exist. The source byte follows the five capability lists
  // (versions, suites and credentials of one entry, no extensions or proposals).
  Bytes bad_source = encoded;
  const auto kp = ours().key_package;
  // Re-encodes the fields ahead of the capabilities, so its size is the offset where those lists
  // start.
  codec::Writer prefix;
  prefix.u16(1);
  prefix.u16(kp.cipher_suite);
  ASSERT_TRUE(prefix.vector(kp.init_key));
  ASSERT_TRUE(prefix.vector(kp.leaf_node.encryption_key));
  ASSERT_TRUE(prefix.vector(kp.leaf_node.signature_key));
  ASSERT_TRUE(codec::write_credential(prefix, kp.leaf_node.credential));
  // A list of one entry takes 3 bytes, a length byte and a 16-bit value, and an empty list takes
  // 1, so the lists span 3 + 3 + 1 + 1 + 3 = 11 bytes. The assertion that the byte found is 1, the
  // key package source, guards against a wrong offset.
  const std::size_t source_at = prefix.bytes().size() + 3 + 3 + 1 + 1 + 3;
  ASSERT_EQ(bad_source[source_at], 1);
  bad_source[source_at] = 4;
  EXPECT_EQ(decode_key_package(bad_source).error(),
            TreeError::malformed(CodecError::invalid_value("leaf_node_source")));
}

}  // namespace
}  // namespace marvek::mls
