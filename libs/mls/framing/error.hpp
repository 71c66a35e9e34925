#pragma once

// The error of message framing: bytes that are not a message, a message this member does not
// accept, or one whose protection does not hold.

#include <cstdint>
#include <optional>
#include <string>

#include "mls/codec/error.hpp"
#include "mls/schedule/error.hpp"
#include "mls/suite/error.hpp"

namespace marvek::mls {

class FramingError {
 public:
  enum class Kind : std::uint8_t {
    // The bytes are not a well-formed message.
    Malformed,
    // A primitive failed (a key of the wrong size, say).
    Suite,
    // The sender's ratchet refused the generation (too old, too far ahead, already used).
    Ratchet,
    // A protocol version other than MLS 1.0.
    UnsupportedVersion,
    // A wire format the configuration does not accept, or one that is no framed message.
    WireFormatNotAccepted,
    // A message for another group.
    WrongGroup,
    // A message for another epoch.
    WrongEpoch,
    // Application data in a public message.
    ApplicationInPublicMessage,
    // A sender type that this kind of message cannot carry.
    InvalidSender,
    // A sender that is not a member, or one whose signature key is unknown.
    UnknownSender,
    // The membership tag does not verify.
    BadMembershipTag,
    // The signature does not verify.
    BadSignature,
    // The sender data does not decrypt.
    SenderDataNotAuthentic,
    // The content does not decrypt.
    ContentNotAuthentic,
    // Padding bytes that are not zero.
    NonZeroPadding,
  };

  static FramingError malformed(CodecError error) {
    FramingError e(Kind::Malformed);
    e.codec_ = error;
    return e;
  }
  static FramingError suite(SuiteError error) {
    FramingError e(Kind::Suite);
    e.suite_ = error;
    return e;
  }
  static FramingError ratchet(ScheduleError error) {
    FramingError e(Kind::Ratchet);
    e.schedule_ = error;
    return e;
  }
  static FramingError unsupported_version(std::uint16_t version) {
    return with_numbers(Kind::UnsupportedVersion, version);
  }
  static FramingError wire_format_not_accepted(std::uint16_t wire_format) {
    return with_numbers(Kind::WireFormatNotAccepted, wire_format);
  }
  static FramingError wrong_group() { return FramingError(Kind::WrongGroup); }
  static FramingError wrong_epoch(std::uint64_t expected, std::uint64_t found) {
    return with_numbers(Kind::WrongEpoch, expected, found);
  }
  static FramingError application_in_public_message() {
    return FramingError(Kind::ApplicationInPublicMessage);
  }
  static FramingError invalid_sender(std::uint8_t type) {
    return with_numbers(Kind::InvalidSender, type);
  }
  static FramingError unknown_sender(std::uint8_t type, std::uint32_t index) {
    return with_numbers(Kind::UnknownSender, type, index);
  }
  static FramingError bad_membership_tag() { return FramingError(Kind::BadMembershipTag); }
  static FramingError bad_signature() { return FramingError(Kind::BadSignature); }
  static FramingError sender_data_not_authentic() {
    return FramingError(Kind::SenderDataNotAuthentic);
  }
  static FramingError content_not_authentic() { return FramingError(Kind::ContentNotAuthentic); }
  static FramingError non_zero_padding() { return FramingError(Kind::NonZeroPadding); }

  Kind kind() const noexcept { return kind_; }
  const std::optional<CodecError>& codec_error() const noexcept { return codec_; }
  const std::optional<SuiteError>& suite_error() const noexcept { return suite_; }
  const std::optional<ScheduleError>& ratchet_error() const noexcept { return schedule_; }
  // The version, wire format, expected epoch or sender type; the found epoch or sender index.
  std::uint64_t first_number() const noexcept { return first_; }
  std::uint64_t second_number() const noexcept { return second_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const FramingError&, const FramingError&) = default;

 private:
  explicit FramingError(Kind kind) : kind_(kind) {}
  static FramingError with_numbers(Kind kind, std::uint64_t first, std::uint64_t second = 0) {
    FramingError e(kind);
    e.first_ = first;
    e.second_ = second;
    return e;
  }

  Kind kind_;
  std::optional<CodecError> codec_;
  std::optional<SuiteError> suite_;
  std::optional<ScheduleError> schedule_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

}  // namespace marvek::mls
