/*
 * Turns error values into the sentences the worker answers with. The two error classes choose a
 * sentence by their kind and splice in the number or detail they carry. The free functions call
 * message() on the error they get, and some put a prefix in front that says which step failed.
 * Prefixed texts are built on the plain builders, so rewording a message also changes the longer
 * texts that contain it.
 */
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
  // Reached only for a kind_ outside the enumerators, since every case above returns; without it
  // the function could end with no value.
  return "malformed envelope";
}

std::string EnvelopeError::debug() const {
  return fmt::format("EnvelopeError({}, {})", static_cast<int>(kind_), number_);
}

std::string E2eeError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      // Details are joined with +, not passed as a format string, so a detail such as "{}" comes
      // out unchanged.
      return "malformed MLS data: " + detail_;
    case Kind::Mls:
      return "MLS refused it: " + detail_;
    case Kind::Panicked:
      return "the MLS library failed on this input (" + detail_ + ")";
    case Kind::Invalid:
      return detail_;
    case Kind::UnknownGroup:
      return "no such group";
    case Kind::Storage:
      return "storage: " + detail_;
  }
  return detail_;
}

std::string E2eeError::debug() const {
  // The {:?} form quotes and escapes the detail: a Storage error with the detail disk gives
  // E2eeError(5, "disk").
  return fmt::format("E2eeError({}, {:?})", static_cast<int>(kind_), detail_);
}

std::string identity_error_text(identity::IdentityError error) { return error.message(); }

std::string identity_error_text_of(const identity::IdentityError& error) { return error.message(); }

std::string e2ee_error_text(E2eeError error) { return error.message(); }

std::string e2ee_error_text_of(const E2eeError& error) { return error.message(); }

std::string json_error_text(const JsonError& error) { return error.message(); }

std::string bundle_data_text(const JsonError& error) {
  return "the bundle's data: " + json_error_text(error);
}

std::string io_error_text(const IoError& error) {
  // Zero means that the system gave no number, so "disk full" stays alone while EEXIST becomes
  // "File exists (os error 17)".
  if (error.os_error() != 0) {
    return fmt::format("{} (os error {})", error.message(), error.os_error());
  }
  return error.message();
}

std::string keystore_save_text(const IoError& error) {
  return "cannot save the keystore: " + io_error_text(error);
}

std::string envelope_error_text(const EnvelopeError& error) { return error.message(); }

std::string verification_unavailable_text(std::string_view cause) {
  return "Automatic verification unavailable: " + std::string(cause);
}

std::string membership_changed_text() {
  return "a member changed the channel's membership on its own";
}

std::string channel_group_text(E2eeError error) {
  // The error was taken by value, so its strings are moved on, not copied.
  return "cannot join the channel's group: " + e2ee_error_text(std::move(error));
}

std::string welcome_text(E2eeError error) {
  return "the Welcome: " + e2ee_error_text(std::move(error));
}

E2eeError free_text_error(std::string_view text) { return E2eeError::invalid(std::string(text)); }

}  // namespace marvek::crypto_worker::errors
