#include "crypto-worker/errors/texts.hpp"

#include <fmt/format.h>

namespace marvek::crypto_worker::errors {

std::string EnvelopeError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      return "malformed envelope";
    case Kind::UnsupportedVersion:
      return fmt::format("unsupported envelope version {}", number_);
    case Kind::UnknownKind:
      return fmt::format("unknown envelope kind {}", number_);
  }
  return "malformed envelope";
}

std::string EnvelopeError::debug() const {
  return fmt::format("EnvelopeError({}, {})", static_cast<int>(kind_), number_);
}

std::string identity_error_text(const identity::IdentityError& error) { return error.message(); }

std::string json_error_text(const JsonError& error) { return error.message(); }

std::string bundle_data_text(const JsonError& error) {
  return "the bundle's data: " + json_error_text(error);
}

std::string keystore_save_text(const IoError& error) {
  return "cannot save the keystore: " + error.message();
}

std::string envelope_error_text(const EnvelopeError& error) { return error.message(); }

std::string verification_unavailable_text(std::string_view cause) {
  return "Automatic verification unavailable: " + std::string(cause);
}

std::string membership_changed_text() {
  return "a member changed the channel's membership on its own";
}

}  // namespace marvek::crypto_worker::errors
