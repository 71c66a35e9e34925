/*
 * Renders a CodecError as text in two forms: a sentence that explains the failure, and a compact
 * form shaped like a constructor call, which suits test output. Both functions switch on the kind
 * and print just the values that the kind's factory stored, so a change to a factory in the header
 * has to be matched in both switches.
 */
#include "mls/codec/error.hpp"

#include <fmt/format.h>

namespace marvek::mls {

std::string CodecError::message() const {
  switch (kind_) {
    case Kind::Truncated:
      return fmt::format("the input ends inside `{}`", field_);
    case Kind::InvalidLengthPrefix:
      return fmt::format("the length of `{}` uses the reserved prefix", field_);
    case Kind::NonMinimalLength:
      return fmt::format("the length of `{}` is not written in its shortest form", field_);
    case Kind::VectorTooLong:
      return fmt::format("`{}` is {} bytes long but only {} bytes are left", field_, first_,
                         second_);
    case Kind::InvalidOptional:
      return fmt::format("the presence byte of `{}` is {}, not 0 or 1", field_, first_);
    case Kind::TrailingBytes:
      return fmt::format("{} bytes follow the end of the value", first_);
    case Kind::ValueTooLarge:
      return fmt::format("the length {} is too large to encode", first_);
    case Kind::InvalidValue:
      return fmt::format("`{}` has an invalid value", field_);
  }
  // The switch has no default label, so a compiler can warn when a new kind lacks a case. This
  // return is reached only by a value that is no enumerator.
  return {};
}

std::string CodecError::debug() const {
  switch (kind_) {
    case Kind::Truncated:
      return fmt::format("Truncated(\"{}\")", field_);
    case Kind::InvalidLengthPrefix:
      return fmt::format("InvalidLengthPrefix(\"{}\")", field_);
    case Kind::NonMinimalLength:
      return fmt::format("NonMinimalLength(\"{}\")", field_);
    case Kind::VectorTooLong:
      // The order is length, then bytes left: a vector of 5 bytes with 2 remaining prints
      // VectorTooLong("data", 5, 2).
      return fmt::format("VectorTooLong(\"{}\", {}, {})", field_, first_, second_);
    case Kind::InvalidOptional:
      return fmt::format("InvalidOptional(\"{}\", {})", field_, first_);
    case Kind::TrailingBytes:
      return fmt::format("TrailingBytes({})", first_);
    case Kind::ValueTooLarge:
      return fmt::format("ValueTooLarge({})", first_);
    case Kind::InvalidValue:
      return fmt::format("InvalidValue(\"{}\")", field_);
  }
  return {};
}

}  // namespace marvek::mls
