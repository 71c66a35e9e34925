#pragma once

// Members with fixed keys for tests, fuzzing and benchmarks: each has an Ed25519 seed made from
// its tag, a basic credential of its name and a key package drawn from a SeededRandom of its tag.

#include <cstdint>
#include <string>
#include <utility>

#include "mls/group/group.hpp"
#include "mls/testing/random.hpp"
#include "mls/tree/key_package.hpp"

namespace marvek::mls::testing {

inline const CipherSuite& xwing_suite() {
  return *find_suite(kSuiteXWingAes128Sha256Ed25519).value();
}

inline constexpr std::uint16_t kAppExtension = 0xF4E0;
inline constexpr std::uint64_t kTestNow = 1'800'000'000;

inline GroupConfig test_config() {
  GroupConfig config;
  config.now = [] { return kTestNow; };
  return config;
}

struct TestMember {
  std::string name;
  std::uint8_t tag = 0;
  SignatureKeyPair keys;
  LeafParams leaf;

  TestMember(std::string member_name, std::uint8_t member_tag,
             std::vector<std::uint16_t> extensions = {kAppExtension, 0x000A})
      : name(std::move(member_name)), tag(member_tag) {
    const Bytes seed(32, tag);
    keys = xwing_suite().signature_key_from_seed(seed).value();
    leaf.signature_key = keys.public_key;
    leaf.credential = {kCredentialBasic, Bytes(name.begin(), name.end())};
    leaf.capabilities.versions = {kProtocolVersionMls10};
    leaf.capabilities.cipher_suites = {kSuiteXWingAes128Sha256Ed25519};
    leaf.capabilities.extensions = std::move(extensions);
    leaf.capabilities.credentials = {kCredentialBasic};
    leaf.lifetime = {1'700'000'000, 1'900'000'000};
  }

  ByteView signer() const { return keys.private_key.view(); }

  KeyPackageBundle key_package(std::uint8_t stream) const {
    KeyPackageParams params;
    params.credential = leaf.credential;
    params.capabilities = leaf.capabilities;
    params.lifetime = leaf.lifetime;
    SeededRandom random(stream);
    return create_key_package(xwing_suite(), params, signer(), random).value();
  }
};

}  // namespace marvek::mls::testing
