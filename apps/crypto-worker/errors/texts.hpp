#pragma once

// The error texts the worker answers with, rendered in one place from the error values of the
// services it calls, some behind a prefix that says where the error happened.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/json_error.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::crypto_worker::errors {

// An envelope of the conversation code that cannot be read.
class EnvelopeError {
 public:
  enum class Kind : std::uint8_t { Malformed, UnsupportedVersion, UnknownKind };

  static EnvelopeError malformed() { return EnvelopeError(Kind::Malformed, 0); }
  static EnvelopeError unsupported_version(std::uint64_t version) {
    return EnvelopeError(Kind::UnsupportedVersion, version);
  }
  static EnvelopeError unknown_kind(std::uint64_t kind) {
    return EnvelopeError(Kind::UnknownKind, kind);
  }

  Kind kind() const noexcept { return kind_; }
  // The version or the kind that was met.
  std::uint64_t number() const noexcept { return number_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;

 private:
  EnvelopeError(Kind kind, std::uint64_t number) : kind_(kind), number_(number) {}
  Kind kind_;
  std::uint64_t number_;
};

std::string identity_error_text(const identity::IdentityError& error);
// The parser's message and, when known, " at line L column C".
std::string json_error_text(const JsonError& error);
// "the bundle's data: " and the JSON error of a link bundle.
std::string bundle_data_text(const JsonError& error);
// "cannot save the keystore: " and the writer's error.
std::string keystore_save_text(const IoError& error);
// "malformed envelope", "unsupported envelope version N", "unknown envelope kind N".
std::string envelope_error_text(const EnvelopeError& error);
// "Automatic verification unavailable: " and the cause.
std::string verification_unavailable_text(std::string_view cause);
std::string membership_changed_text();

}  // namespace marvek::crypto_worker::errors
