/*
 * Turns an IdentityError into text in two forms: a sentence for people and a compact form that
 * shows the kind's name with its payload. Both switch on the kind and read value_, found_ or
 * field_ only for the kinds whose factory sets them. The error test pins both texts for each kind,
 * so a change of wording here has to be made there too.
 */
#include "identity/error/identity_error.hpp"

#include <fmt/format.h>

namespace marvek::identity {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
std::string IdentityError::message() const {
  switch (kind_) {
    case Kind::Truncated:
      return "input ended before the structure was complete";
    case Kind::TrailingBytes:
      return "trailing bytes after the structure";
    case Kind::TooLong:
      return "input longer than the format allows";
    case Kind::WrongKind:
      // Two hex digits with a leading zero: kind 7 reads 0x07. The algorithm tag below gets four,
      // as it is 16 bits wide.
      return fmt::format("unexpected structure kind 0x{:02x}", value_);
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported format version {}", value_);
    case Kind::UnsupportedAlgorithm:
      return fmt::format("unsupported algorithm 0x{:04x}", value_);
    case Kind::Malformed:
      return fmt::format("malformed field: {}", field_);
    case Kind::InvalidPublicKey:
      return "invalid public key";
    case Kind::BadSignature:
      return "signature verification failed";
    case Kind::WrongIdentity:
      return "issued for another identity";
    case Kind::WrongGeneration:
      // The arguments are found first, then expected, and expected is kept in value_:
      // wrong_generation(3, 2) reads "generation 2, expected 3".
      return fmt::format("issued under device-signing generation {}, expected {}", found_, value_);
    case Kind::NotYetValid:
      return "not valid yet";
    case Kind::Expired:
      return "expired";
    case Kind::Revoked:
      return "device revoked";
    case Kind::Superseded:
      return "superseded by a newer key epoch of the same device";
    case Kind::Conflict:
      return "two different certificates for the same device and key epoch";
    case Kind::KeyMismatch:
      return "the credential does not certify this key";
    case Kind::UnknownDevice:
      return "device not in the identity's device list";
    case Kind::DecryptionFailed:
      return "decryption failed: wrong key, or the data was modified";
    case Kind::LinkAuthentication:
      return "device linking failed: wrong code, or the messages were modified";
    case Kind::Checksum:
      return "checksum mismatch";
    case Kind::Randomness:
      return "operating system randomness unavailable";
    case Kind::Crypto:
      return "cryptographic operation failed";
  }
  // Reached only if kind_ holds a number outside the enumerators; the result is then an empty
  // string.
  return {};
}

std::string IdentityError::debug() const {
  switch (kind_) {
    case Kind::Truncated:
      return "Truncated";
    case Kind::TrailingBytes:
      return "TrailingBytes";
    case Kind::TooLong:
      return "TooLong";
    case Kind::WrongKind:
      // Payloads are decimal here and hexadecimal in message(): tag 0x01FE appears as 510 here and
      // as 0x01fe there.
      return fmt::format("WrongKind({})", value_);
    case Kind::UnsupportedVersion:
      return fmt::format("UnsupportedVersion({})", value_);
    case Kind::UnsupportedAlgorithm:
      return fmt::format("UnsupportedAlgorithm({})", value_);
    case Kind::Malformed:
      // The field text is put between quotes as it stands, without escaping.
      return fmt::format("Malformed(\"{}\")", field_);
    case Kind::InvalidPublicKey:
      return "InvalidPublicKey";
    case Kind::BadSignature:
      return "BadSignature";
    case Kind::WrongIdentity:
      return "WrongIdentity";
    case Kind::WrongGeneration:
      // Doubled braces are fmt's escape for a literal brace. The order is expected, then found,
      // the reverse of message().
      return fmt::format("WrongGeneration {{ expected: {}, found: {} }}", value_, found_);
    case Kind::NotYetValid:
      return "NotYetValid";
    case Kind::Expired:
      return "Expired";
    case Kind::Revoked:
      return "Revoked";
    case Kind::Superseded:
      return "Superseded";
    case Kind::Conflict:
      return "Conflict";
    case Kind::KeyMismatch:
      return "KeyMismatch";
    case Kind::UnknownDevice:
      return "UnknownDevice";
    case Kind::DecryptionFailed:
      return "DecryptionFailed";
    case Kind::LinkAuthentication:
      return "LinkAuthentication";
    case Kind::Checksum:
      return "Checksum";
    case Kind::Randomness:
      return "Randomness";
    case Kind::Crypto:
      return "Crypto";
  }
  return {};
}

}  // namespace marvek::identity
