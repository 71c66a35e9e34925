#pragma once

// Key packages: what a client publishes so that others can add it to a group. Creation draws the
// init and encryption keys from the caller's random source and signs with the client's signature
// key; validation is what a member does before adding one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/suite/random.hpp"
#include "mls/tree/error.hpp"
#include "mls/tree/leaf_node.hpp"

namespace marvek::mls {

struct KeyPackage {
  std::uint16_t version = kProtocolVersionMls10;
  std::uint16_t cipher_suite = 0;
  Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;

  friend bool operator==(const KeyPackage&, const KeyPackage&) = default;
};

struct KeyPackageParams {
  Credential credential;
  Capabilities capabilities;
  Lifetime lifetime;
  std::vector<Extension> leaf_extensions;
  std::vector<Extension> extensions;
};

struct KeyPackageBundle {
  KeyPackage key_package;
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;
};

Result<Bytes, TreeError> encode_key_package(const KeyPackage& key_package);
// The whole input must be one key package; credential types beyond basic and X.509 must be
// registered in `types`.
Result<KeyPackage, TreeError> decode_key_package(ByteView input, const CredentialTypes& types = {});

// Draws the init key, then the encryption key (32 bytes each), and signs the leaf node and the
// key package with `signature_private_key` (a 32-byte Ed25519 seed).
Result<KeyPackageBundle, TreeError> create_key_package(const CipherSuite& suite,
                                                       const KeyPackageParams& params,
                                                       ByteView signature_private_key,
                                                       RandomSource& random);

// The checks before adding a member: MLS 1.0, the group's suite, the leaf node as a key-package
// leaf at `now` (seconds since the Unix epoch), the key package's signature, and an init key of the
// suite that differs from the encryption key. `parallel(count, work)`, when given, may verify the
// two signatures at once; the error is the same.
using ParallelRun = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;
Result<void, TreeError> validate_key_package(const KeyPackage& key_package,
                                             const CipherSuite& suite, std::uint64_t now,
                                             const ParallelRun& parallel = {});

}  // namespace marvek::mls
