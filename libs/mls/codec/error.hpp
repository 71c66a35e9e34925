#pragma once

// The error of the presentation codec: bytes that are not a well-formed encoding, or a value the
// encoding cannot carry.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::mls {

class CodecError {
 public:
  enum class Kind : std::uint8_t {
    // The input ends inside a field.
    Truncated,
    // A variable-length integer starting with the reserved prefix 0b11.
    InvalidLengthPrefix,
    // A variable-length integer written in more bytes than its value needs.
    NonMinimalLength,
    // A vector whose length is more than the bytes left.
    VectorTooLong,
    // An optional value whose presence byte is neither 0 nor 1.
    InvalidOptional,
    // Bytes left over after the value.
    TrailingBytes,
    // A length too large for a variable-length integer (2^30 or more).
    ValueTooLarge,
    // A field whose value is not one the structure allows.
    InvalidValue,
  };

  // Field names are fixed texts of the decoders; they must outlive the error.
  static CodecError truncated(std::string_view field) { return with_field(Kind::Truncated, field); }
  static CodecError invalid_length_prefix(std::string_view field) {
    return with_field(Kind::InvalidLengthPrefix, field);
  }
  static CodecError non_minimal_length(std::string_view field) {
    return with_field(Kind::NonMinimalLength, field);
  }
  static CodecError vector_too_long(std::string_view field, std::uint64_t length,
                                    std::uint64_t remaining) {
    CodecError e = with_field(Kind::VectorTooLong, field);
    e.first_ = length;
    e.second_ = remaining;
    return e;
  }
  static CodecError invalid_optional(std::string_view field, std::uint8_t tag) {
    CodecError e = with_field(Kind::InvalidOptional, field);
    e.first_ = tag;
    return e;
  }
  static CodecError trailing_bytes(std::uint64_t count) {
    CodecError e(Kind::TrailingBytes);
    e.first_ = count;
    return e;
  }
  static CodecError value_too_large(std::uint64_t value) {
    CodecError e(Kind::ValueTooLarge);
    e.first_ = value;
    return e;
  }
  static CodecError invalid_value(std::string_view field) {
    return with_field(Kind::InvalidValue, field);
  }

  Kind kind() const noexcept { return kind_; }
  // The field of every variant but TrailingBytes and ValueTooLarge.
  std::string_view field() const noexcept { return field_; }
  // VectorTooLong: the length; InvalidOptional: the tag; TrailingBytes: the count;
  // ValueTooLarge: the value.
  std::uint64_t first_number() const noexcept { return first_; }
  // VectorTooLong: the bytes that were left.
  std::uint64_t second_number() const noexcept { return second_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const CodecError&, const CodecError&) = default;

 private:
  explicit CodecError(Kind kind) : kind_(kind) {}
  static CodecError with_field(Kind kind, std::string_view field) {
    CodecError e(kind);
    e.field_ = field;
    return e;
  }

  Kind kind_;
  std::string_view field_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

}  // namespace marvek::mls
