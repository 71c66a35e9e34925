#pragma once

// Credentials, capabilities, lifetimes, extensions and the leaf node that carries them, with
// their encoding, the leaf signature ("LeafNodeTBS") and the leaf checks every member applies.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/suite/cipher_suite.hpp"
#include "mls/tree/error.hpp"

namespace marvek::mls {

inline constexpr std::uint16_t kProtocolVersionMls10 = 1;
inline constexpr std::uint16_t kCredentialBasic = 1;
inline constexpr std::uint16_t kCredentialX509 = 2;

// A credential: the basic identity, the X.509 chain's encoded vector, or the opaque content of a
// type registered by the application.
struct Credential {
  std::uint16_t type = kCredentialBasic;
  Bytes data;

  friend bool operator==(const Credential&, const Credential&) = default;
};

// The credential types a decoder takes: basic and X.509 always, and each type an application
// registers (whose content is one opaque vector).
struct CredentialTypes {
  std::vector<std::uint16_t> registered;
  bool accepts(std::uint16_t type) const;
};

struct Capabilities {
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// Seconds since the Unix epoch, both ends included.
struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;

  friend bool operator==(const Lifetime&, const Lifetime&) = default;
};

struct Extension {
  std::uint16_t type = 0;
  Bytes data;

  friend bool operator==(const Extension&, const Extension&) = default;
};

enum class LeafNodeSource : std::uint8_t { KeyPackage = 1, Update = 2, Commit = 3 };

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::KeyPackage;
  Lifetime lifetime;  // key_package only
  Bytes parent_hash;  // commit only
  std::vector<Extension> extensions;
  Bytes signature;

  friend bool operator==(const LeafNode&, const LeafNode&) = default;
};

// The group and leaf an update or commit leaf node is signed for.
struct LeafPosition {
  ByteView group_id;
  std::uint32_t leaf_index = 0;
};

namespace codec {

Result<void, CodecError> write_credential(Writer& writer, const Credential& credential);
Result<Credential, TreeError> read_credential(Reader& reader, const CredentialTypes& types);
Result<void, CodecError> write_extensions(Writer& writer, const std::vector<Extension>& extensions);
Result<std::vector<Extension>, CodecError> read_extensions(Reader& reader);
Result<void, CodecError> write_leaf_node(Writer& writer, const LeafNode& leaf);
Result<LeafNode, TreeError> read_leaf_node(Reader& reader, const CredentialTypes& types);

}  // namespace codec

// Signs `leaf` in place with the private key of its signature key; update and commit leaves need
// their position.
Result<void, TreeError> sign_leaf_node(LeafNode& leaf, const CipherSuite& suite,
                                       ByteView signature_private_key,
                                       std::optional<LeafPosition> position = std::nullopt);

// The checks of a leaf node seen in a key package, an update or a commit: its source, its
// encryption key, its signature, its lifetime at `now` (key-package leaves; no time skips that
// check, as for the leaves of members already in a tree), its own credential type and every
// extension type (but the default ones) listed in its capabilities.
Result<void, TreeError> validate_leaf_node(const LeafNode& leaf, const CipherSuite& suite,
                                           LeafNodeSource expected_source,
                                           std::optional<std::uint64_t> now,
                                           std::optional<LeafPosition> position = std::nullopt);

}  // namespace marvek::mls
