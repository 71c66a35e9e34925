#pragma once

// The error of leaf nodes, key packages and (later) the ratchet tree: malformed bytes, a failed
// primitive, or a structure that decodes but breaks a validity rule.

#include <cstdint>
#include <optional>
#include <string>

#include "mls/codec/error.hpp"
#include "mls/suite/error.hpp"

namespace marvek::mls {

class TreeError {
 public:
  enum class Kind : std::uint8_t {
    // The bytes are not a well-formed structure.
    Malformed,
    // A primitive failed (a key the suite refuses, say).
    Suite,
    // A credential type that is neither basic nor registered.
    UnsupportedCredential,
    // A protocol version other than MLS 1.0.
    UnsupportedVersion,
    // A key package for another cipher suite than expected.
    WrongSuite,
    // A leaf node whose source is not the one its context requires.
    WrongLeafSource,
    // The leaf node's signature does not verify.
    BadLeafSignature,
    // The key package's signature does not verify.
    BadKeyPackageSignature,
    // The lifetime does not contain the current time.
    LifetimeNotCurrent,
    // The key package's init key equals its leaf's encryption key.
    InitKeyIsEncryptionKey,
    // The leaf's own credential type is not in its capabilities.
    CredentialNotInCapabilities,
    // A leaf extension whose type is not in its capabilities.
    ExtensionNotInCapabilities,
    // A node list that is not a tree: empty, ending in a blank, a leaf where a parent belongs or
    // the reverse, or too many leaves.
    InvalidTreeShape,
    // A parent node whose unmerged leaf is blank or outside its subtree.
    InvalidUnmergedLeaf,
    // A parent node that no child's parent hash vouches for.
    BadParentHash,
    // Two nodes with the same encryption key, or two leaves with the same signature key.
    DuplicateKey,
  };

  static TreeError malformed(CodecError error) {
    TreeError e(Kind::Malformed);
    e.codec_ = error;
    return e;
  }
  static TreeError suite(SuiteError error) {
    TreeError e(Kind::Suite);
    e.suite_ = error;
    return e;
  }
  static TreeError unsupported_credential(std::uint16_t type) {
    return with_numbers(Kind::UnsupportedCredential, type);
  }
  static TreeError unsupported_version(std::uint16_t version) {
    return with_numbers(Kind::UnsupportedVersion, version);
  }
  static TreeError wrong_suite(std::uint16_t expected, std::uint16_t found) {
    return with_numbers(Kind::WrongSuite, expected, found);
  }
  static TreeError wrong_leaf_source(std::uint8_t expected, std::uint8_t found) {
    return with_numbers(Kind::WrongLeafSource, expected, found);
  }
  static TreeError bad_leaf_signature() { return TreeError(Kind::BadLeafSignature); }
  static TreeError bad_key_package_signature() { return TreeError(Kind::BadKeyPackageSignature); }
  static TreeError lifetime_not_current(std::uint64_t now) {
    return with_numbers(Kind::LifetimeNotCurrent, now);
  }
  static TreeError init_key_is_encryption_key() { return TreeError(Kind::InitKeyIsEncryptionKey); }
  static TreeError credential_not_in_capabilities(std::uint16_t type) {
    return with_numbers(Kind::CredentialNotInCapabilities, type);
  }
  static TreeError extension_not_in_capabilities(std::uint16_t type) {
    return with_numbers(Kind::ExtensionNotInCapabilities, type);
  }

  static TreeError invalid_tree_shape(std::uint64_t node) {
    return with_numbers(Kind::InvalidTreeShape, node);
  }
  static TreeError invalid_unmerged_leaf(std::uint64_t node, std::uint64_t leaf) {
    return with_numbers(Kind::InvalidUnmergedLeaf, node, leaf);
  }
  static TreeError bad_parent_hash(std::uint64_t node) {
    return with_numbers(Kind::BadParentHash, node);
  }
  static TreeError duplicate_key(std::uint64_t node) {
    return with_numbers(Kind::DuplicateKey, node);
  }

  Kind kind() const noexcept { return kind_; }
  const std::optional<CodecError>& codec_error() const noexcept { return codec_; }
  const std::optional<SuiteError>& suite_error() const noexcept { return suite_; }
  // The type, version, time, node index or expected value; the found value of WrongSuite and
  // WrongLeafSource, the leaf of InvalidUnmergedLeaf.
  std::uint64_t first_number() const noexcept { return first_; }
  std::uint64_t second_number() const noexcept { return second_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const TreeError&, const TreeError&) = default;

 private:
  explicit TreeError(Kind kind) : kind_(kind) {}
  static TreeError with_numbers(Kind kind, std::uint64_t first, std::uint64_t second = 0) {
    TreeError e(kind);
    e.first_ = first;
    e.second_ = second;
    return e;
  }

  Kind kind_;
  std::optional<CodecError> codec_;
  std::optional<SuiteError> suite_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

}  // namespace marvek::mls
