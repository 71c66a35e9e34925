#include "crypto/crypto_error.hpp"

#include <fmt/format.h>

namespace marvek::crypto {

std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::Length:
      return fmt::format("{} must be {} bytes, not {}", what_, expected_, actual_);
    case Kind::ContextTooLong:
      return "signature context is longer than 255 bytes";
    case Kind::MalformedSignature:
      return "malformed signature encoding";
    case Kind::InvalidPublicKey:
      return "invalid public key";
    case Kind::SignatureMismatch:
      return "signature does not verify";
  }
  return {};
}

std::string CryptoError::debug() const {
  switch (kind_) {
    case Kind::Length:
      return fmt::format("Length(\"{}\", {}, {})", what_, expected_, actual_);
    case Kind::ContextTooLong:
      return "ContextTooLong";
    case Kind::MalformedSignature:
      return "MalformedSignature";
    case Kind::InvalidPublicKey:
      return "InvalidPublicKey";
    case Kind::SignatureMismatch:
      return "SignatureMismatch";
  }
  return {};
}

}  // namespace marvek::crypto
