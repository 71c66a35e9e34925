#pragma once

// The error texts the worker answers with, rendered in one place from the error values of the
// services it calls, some behind a prefix that says where the error happened.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// An error of the end-to-end group code, whose text the conversation service answers with.
class E2eeError {
 public:
  enum class Kind : std::uint8_t { Malformed, Mls, Panicked, Invalid, UnknownGroup, Storage };

  // MLS data that the wire reader refused, with the reader's own text.
  static E2eeError malformed(std::string wire_text) {
    return E2eeError(Kind::Malformed, std::move(wire_text));
  }
  // A refusal of the MLS implementation; whoever converts it keeps it within its bound.
  static E2eeError mls(std::string refusal) { return E2eeError(Kind::Mls, std::move(refusal)); }
  // An abort caught inside the MLS implementation, with its message when it carried one.
  static E2eeError panicked(std::string message = {}) {
    return E2eeError(Kind::Panicked, std::move(message));
  }
  // Free text, shown as it stands.
  static E2eeError invalid(std::string text) { return E2eeError(Kind::Invalid, std::move(text)); }
  static E2eeError unknown_group() { return E2eeError(Kind::UnknownGroup, {}); }
  static E2eeError storage(std::string text) { return E2eeError(Kind::Storage, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const E2eeError&, const E2eeError&) = default;

 private:
  E2eeError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The `_text` builders take the error over; the `_of` ones only read it.
std::string identity_error_text(identity::IdentityError error);
std::string identity_error_text_of(const identity::IdentityError& error);
std::string e2ee_error_text(E2eeError error);
std::string e2ee_error_text_of(const E2eeError& error);
// The parser's message and, when known, " at line L column C".
std::string json_error_text(const JsonError& error);
// "the bundle's data: " and the JSON error of a link bundle.
std::string bundle_data_text(const JsonError& error);
// An I/O error as users see it: its text, then " (os error N)" when the system gave a number.
std::string io_error_text(const IoError& error);
// "cannot save the keystore: " and the writer's error.
std::string keystore_save_text(const IoError& error);
// "malformed envelope", "unsupported envelope version N", "unknown envelope kind N".
std::string envelope_error_text(const EnvelopeError& error);
// "Automatic verification unavailable: " and the cause.
std::string verification_unavailable_text(std::string_view cause);
std::string membership_changed_text();
// "cannot join the channel's group: " and the group error.
std::string channel_group_text(E2eeError error);
// "the Welcome: " and the group error.
std::string welcome_text(E2eeError error);
// A copy of the text as a group error that shows it unchanged.
E2eeError free_text_error(std::string_view text);

}  // namespace marvek::crypto_worker::errors
