#pragma once

// The error of the protobuf wire layer: what went wrong, and the record fields that were being
// read when it did, innermost first.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marvek::session::proto {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type) noexcept;

class DecodeError {
 public:
  enum class Kind : std::uint8_t {
    InvalidVarint,
    InvalidKey,
    InvalidWireTypeValue,
    InvalidTag,
    WrongWireType,
    BufferUnderflow,
    DelimitedLengthExceeded,
    UnexpectedEndGroup,
    RecursionLimit,
  };

  static DecodeError invalid_varint() { return DecodeError(Kind::InvalidVarint); }
  static DecodeError invalid_key(std::uint64_t key) {
    DecodeError e(Kind::InvalidKey);
    e.value_ = key;
    return e;
  }
  static DecodeError invalid_wire_type_value(std::uint32_t wire_type) {
    DecodeError e(Kind::InvalidWireTypeValue);
    e.value_ = wire_type;
    return e;
  }
  static DecodeError invalid_tag() { return DecodeError(Kind::InvalidTag); }
  static DecodeError wrong_wire_type(WireType received, WireType expected) {
    DecodeError e(Kind::WrongWireType);
    e.received_ = received;
    e.expected_ = expected;
    return e;
  }
  static DecodeError buffer_underflow() { return DecodeError(Kind::BufferUnderflow); }
  static DecodeError delimited_length_exceeded() {
    return DecodeError(Kind::DelimitedLengthExceeded);
  }
  static DecodeError unexpected_end_group() { return DecodeError(Kind::UnexpectedEndGroup); }
  static DecodeError recursion_limit() { return DecodeError(Kind::RecursionLimit); }

  Kind kind() const noexcept { return kind_; }
  // The key or wire type value of InvalidKey and InvalidWireTypeValue.
  std::uint64_t value() const noexcept { return value_; }
  WireType received() const noexcept { return received_; }
  WireType expected() const noexcept { return expected_; }

  // Record and field names, innermost level first; the names are static.
  using Context = std::pair<std::string_view, std::string_view>;
  const std::vector<Context>& contexts() const noexcept { return contexts_; }
  // Called by each enclosing level on the way out, so the innermost comes first.
  void push_context(std::string_view record, std::string_view field) {
    contexts_.emplace_back(record, field);
  }

  // The description alone, e.g. "invalid varint".
  std::string description() const;
  // "failed to decode Protobuf message: " + "Record.field: " per level + the description.
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  explicit DecodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  WireType received_ = WireType::Varint;
  WireType expected_ = WireType::Varint;
  std::uint64_t value_ = 0;
  std::vector<Context> contexts_;
};

}  // namespace marvek::session::proto
