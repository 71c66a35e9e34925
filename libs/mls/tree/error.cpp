/*
 * Renders a TreeError in two forms: message gives a sentence for people, debug gives the kind's
 * name with its raw numbers. Both switch on the kind, which decides what first_ and second_ mean
 * and whether a nested codec or suite error is asked for its own text. A new kind needs a case in
 * both switches and a factory that stores the numbers in the order they read them.
 */
#include "mls/tree/error.hpp"

#include <fmt/format.h>

namespace marvek::mls {

std::string TreeError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      // The nested error is optional, so it is tested before use; without one the text just ends
      // after the prefix.
      return "malformed MLS structure: " + (codec_ ? codec_->message() : std::string());
    case Kind::Suite:
      return suite_ ? suite_->message() : std::string();
    case Kind::UnsupportedCredential:
      return fmt::format("credential type 0x{:04X} is not supported", first_);
    case Kind::UnsupportedVersion:
      return fmt::format("protocol version {} is not supported", first_);
    // The found value is printed before the expected one, the reverse of how they are stored:
    // wrong_suite(1, 2) reads "is for cipher suite 0x0002, not 0x0001".
    case Kind::WrongSuite:
      return fmt::format("the key package is for cipher suite 0x{:04X}, not 0x{:04X}", second_,
                         first_);
    case Kind::WrongLeafSource:
      return fmt::format("the leaf node's source is {}, not {}", second_, first_);
    case Kind::BadLeafSignature:
      return "the leaf node's signature is invalid";
    case Kind::BadKeyPackageSignature:
      return "the key package's signature is invalid";
    case Kind::LifetimeNotCurrent:
      return fmt::format("the lifetime does not include the time {}", first_);
    case Kind::InitKeyIsEncryptionKey:
      return "the key package's init key equals its encryption key";
    case Kind::CredentialNotInCapabilities:
      return fmt::format("credential type 0x{:04X} is missing from the leaf's capabilities",
                         first_);
    case Kind::ExtensionNotInCapabilities:
      return fmt::format("extension type 0x{:04X} is missing from the leaf's capabilities", first_);
    case Kind::InvalidTreeShape:
      return fmt::format("the ratchet tree is malformed at node {}", first_);
    case Kind::InvalidUnmergedLeaf:
      return fmt::format("node {} lists leaf {} as unmerged, which it cannot be", first_, second_);
    case Kind::BadParentHash:
      return fmt::format("the parent hash of node {} does not verify", first_);
    case Kind::DuplicateKey:
      return fmt::format("node {} repeats a key of another node", first_);
  }
  // Reached only if kind_ holds a value outside the enum. With no default label, a compiler can
  // warn about a kind that has no case.
  return {};
}

std::string TreeError::debug() const {
  switch (kind_) {
    case Kind::Malformed:
      return "Malformed(" + (codec_ ? codec_->debug() : std::string()) + ")";
    case Kind::Suite:
      return "Suite(" + (suite_ ? suite_->debug() : std::string()) + ")";
    case Kind::UnsupportedCredential:
      return fmt::format("UnsupportedCredential(0x{:04X})", first_);
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({})", first_);
    case Kind::WrongSuite:
      // Numbers keep their stored order here, expected then found, so wrong_suite(1, 2) gives
      // WrongSuite(0x0001, 0x0002), unlike the sentence in message.
      return fmt::format("WrongSuite(0x{:04X}, 0x{:04X})", first_, second_);
    case Kind::WrongLeafSource:
      return fmt::format("WrongLeafSource({}, {})", first_, second_);
    case Kind::BadLeafSignature:
      return "BadLeafSignature";
    case Kind::BadKeyPackageSignature:
      return "BadKeyPackageSignature";
    case Kind::LifetimeNotCurrent:
      return fmt::format("LifetimeNotCurrent({})", first_);
    case Kind::InitKeyIsEncryptionKey:
      return "InitKeyIsEncryptionKey";
    case Kind::CredentialNotInCapabilities:
      return fmt::format("CredentialNotInCapabilities(0x{:04X})", first_);
    case Kind::ExtensionNotInCapabilities:
      return fmt::format("ExtensionNotInCapabilities(0x{:04X})", first_);
    case Kind::InvalidTreeShape:
      return fmt::format("InvalidTreeShape({})", first_);
    case Kind::InvalidUnmergedLeaf:
      return fmt::format("InvalidUnmergedLeaf({}, {})", first_, second_);
    case Kind::BadParentHash:
      return fmt::format("BadParentHash({})", first_);
    case Kind::DuplicateKey:
      return fmt::format("DuplicateKey({})", first_);
  }
  return {};
}

}  // namespace marvek::mls
