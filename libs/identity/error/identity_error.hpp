#pragma once

// The one error of every identity operation: record codecs, signatures, certificates, device
// sets, sealing and linking. The variant order is fixed (it is the variant index).

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::identity {

class IdentityError {
 public:
  enum class Kind : std::uint8_t {
    Truncated,
    TrailingBytes,
    TooLong,
    WrongKind,             // the kind byte read
    UnsupportedVersion,    // the version byte read
    UnsupportedAlgorithm,  // the two tag bytes read as a big-endian u16
    Malformed,             // a fixed text naming the field rule
    InvalidPublicKey,
    BadSignature,
    WrongIdentity,
    WrongGeneration,  // expected and found
    NotYetValid,
    Expired,
    Revoked,
    Superseded,
    Conflict,
    KeyMismatch,
    UnknownDevice,
    DecryptionFailed,
    LinkAuthentication,
    Checksum,
    Randomness,
    Crypto,
  };

  static IdentityError truncated() { return IdentityError(Kind::Truncated); }
  static IdentityError trailing_bytes() { return IdentityError(Kind::TrailingBytes); }
  static IdentityError too_long() { return IdentityError(Kind::TooLong); }
  static IdentityError wrong_kind(std::uint8_t kind) {
    IdentityError e(Kind::WrongKind);
    e.value_ = kind;
    return e;
  }
  static IdentityError unsupported_version(std::uint8_t version) {
    IdentityError e(Kind::UnsupportedVersion);
    e.value_ = version;
    return e;
  }
  static IdentityError unsupported_algorithm(std::uint16_t tag) {
    IdentityError e(Kind::UnsupportedAlgorithm);
    e.value_ = tag;
    return e;
  }
  // `field` is a string literal (it must outlive the error).
  static IdentityError malformed(std::string_view field) {
    IdentityError e(Kind::Malformed);
    e.field_ = field;
    return e;
  }
  static IdentityError invalid_public_key() { return IdentityError(Kind::InvalidPublicKey); }
  static IdentityError bad_signature() { return IdentityError(Kind::BadSignature); }
  static IdentityError wrong_identity() { return IdentityError(Kind::WrongIdentity); }
  static IdentityError wrong_generation(std::uint32_t expected, std::uint32_t found) {
    IdentityError e(Kind::WrongGeneration);
    e.value_ = expected;
    e.found_ = found;
    return e;
  }
  static IdentityError not_yet_valid() { return IdentityError(Kind::NotYetValid); }
  static IdentityError expired() { return IdentityError(Kind::Expired); }
  static IdentityError revoked() { return IdentityError(Kind::Revoked); }
  static IdentityError superseded() { return IdentityError(Kind::Superseded); }
  static IdentityError conflict() { return IdentityError(Kind::Conflict); }
  static IdentityError key_mismatch() { return IdentityError(Kind::KeyMismatch); }
  static IdentityError unknown_device() { return IdentityError(Kind::UnknownDevice); }
  static IdentityError decryption_failed() { return IdentityError(Kind::DecryptionFailed); }
  static IdentityError link_authentication() { return IdentityError(Kind::LinkAuthentication); }
  static IdentityError checksum() { return IdentityError(Kind::Checksum); }
  static IdentityError randomness() { return IdentityError(Kind::Randomness); }
  static IdentityError crypto() { return IdentityError(Kind::Crypto); }

  Kind kind() const noexcept { return kind_; }
  // WrongKind and UnsupportedVersion: the byte; UnsupportedAlgorithm: the tag.
  std::uint32_t value() const noexcept { return value_; }
  // Malformed: the field text.
  std::string_view field() const noexcept { return field_; }
  // WrongGeneration.
  std::uint32_t expected() const noexcept { return value_; }
  std::uint32_t found() const noexcept { return found_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const IdentityError&, const IdentityError&) = default;

 private:
  explicit IdentityError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t value_ = 0;
  std::uint32_t found_ = 0;
  std::string_view field_;
};

}  // namespace marvek::identity
