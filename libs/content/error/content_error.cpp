/*
 * Turns an error into text, either as a sentence for display or as a short form that names the
 * kind and its payload.
 */
#include "content/error/content_error.hpp"

#include <fmt/format.h>

namespace marvek::content {

std::string ContentError::message() const {
  switch (kind_) {
    case Kind::TooLong:
      return fmt::format("message exceeds the {}-byte content processing limit", kContentLimit);
    case Kind::Highlight:
      return fmt::format("syntax highlighting failed: {}", reason_);
    case Kind::MissingTheme:
      return "the bundled highlighting theme is missing";
    case Kind::InvalidSyntaxes:
      return "the bundled syntax definitions are invalid";
    case Kind::InvalidImage:
      return "unsupported or invalid image";
    case Kind::ImageTooLarge:
      return fmt::format("the image cannot be made small enough for this server's {}-byte limit",
                         limit_);
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks its text.
  return {};
}

std::string ContentError::debug() const {
  switch (kind_) {
    case Kind::TooLong:
      return "TooLong";
    case Kind::Highlight:
      // `{:?}` prints the reason quoted and escaped, so a line break in it shows as \n.
      return fmt::format("Highlight({:?})", reason_);
    case Kind::MissingTheme:
      return "MissingTheme";
    case Kind::InvalidSyntaxes:
      return "InvalidSyntaxes";
    case Kind::InvalidImage:
      return "InvalidImage";
    case Kind::ImageTooLarge:
      return fmt::format("ImageTooLarge({})", limit_);
  }
  return {};
}

}  // namespace marvek::content
