/*
 * Turns a decoding error into text. message() and debug() both build on description(), which words
 * the failure itself, and add the field path from contexts_ in its stored order.
 */
#include "session/proto/decode_error.hpp"

#include <fmt/format.h>

namespace marvek::session::proto {

std::string_view wire_type_name(WireType type) noexcept {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  // Reached only by a value that matches no enumerator, as each case above returns.
  return "Varint";
}

// Reads only the members that the kind has filled: value_ for a bad key or wire type value,
// received_ and expected_ for a mismatch. A varint in place of a length-delimited field gives
// "invalid wire type: Varint (expected LengthDelimited)".
std::string DecodeError::description() const {
  switch (kind_) {
    case Kind::InvalidVarint:
      return "invalid varint";
    case Kind::InvalidKey:
      return fmt::format("invalid key value: {}", value_);
    case Kind::InvalidWireTypeValue:
      return fmt::format("invalid wire type value: {}", value_);
    case Kind::InvalidTag:
      return "invalid tag value: 0";
    case Kind::WrongWireType:
      return fmt::format("invalid wire type: {} (expected {})", wire_type_name(received_),
                         wire_type_name(expected_));
    case Kind::BufferUnderflow:
      return "buffer underflow";
    case Kind::DelimitedLengthExceeded:
      return "delimited length exceeded";
    case Kind::UnexpectedEndGroup:
      return "unexpected end group tag";
    case Kind::RecursionLimit:
      return "recursion limit reached";
  }
  return {};
}

// With the contexts Inner.b and Outer.a, an invalid varint ends in "Inner.b: Outer.a: invalid
// varint".
std::string DecodeError::message() const {
  std::string text = "failed to decode Protobuf message: ";
  for (const auto& [record, field] : contexts_) {
    text.append(record);
    text.push_back('.');
    text.append(field);
    text.append(": ");
  }
  text += description();
  return text;
}

std::string DecodeError::debug() const {
  std::string path;
  for (const auto& [record, field] : contexts_) {
    // The separator precedes each entry but the first, as in "Inner.b < Outer.a"; without contexts
    // the brackets stay empty.
    if (!path.empty()) path += " < ";
    path += fmt::format("{}.{}", record, field);
  }
  return fmt::format("DecodeError(\"{}\" at [{}])", description(), path);
}

}  // namespace marvek::session::proto
