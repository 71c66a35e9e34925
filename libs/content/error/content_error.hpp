#pragma once

// The errors of the content handlers. Their texts are what an Error reply of the content worker
// carries, so they are fixed.

#include <cstdint>
#include <string>

namespace marvek::content {

// The largest message the renderers take, in bytes.
inline constexpr std::uint64_t kContentLimit = 262'144;

class ContentError {
 public:
  // The order is fixed.
  enum class Kind : std::uint8_t {
    TooLong,
    Highlight,
    MissingTheme,
    InvalidSyntaxes,
    InvalidImage,
    ImageTooLarge,
  };

  static ContentError too_long() { return ContentError(Kind::TooLong); }
  static ContentError highlight(std::string reason) {
    ContentError e(Kind::Highlight);
    e.reason_ = std::move(reason);
    return e;
  }
  static ContentError missing_theme() { return ContentError(Kind::MissingTheme); }
  static ContentError invalid_syntaxes() { return ContentError(Kind::InvalidSyntaxes); }
  static ContentError invalid_image() { return ContentError(Kind::InvalidImage); }
  static ContentError image_too_large(std::uint64_t limit) {
    ContentError e(Kind::ImageTooLarge);
    e.limit_ = limit;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& reason() const noexcept { return reason_; }  // Highlight
  std::uint64_t limit() const noexcept { return limit_; }         // ImageTooLarge

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ContentError&, const ContentError&) = default;

 private:
  explicit ContentError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string reason_;
  std::uint64_t limit_ = 0;
};

// The display text of an error, as an Error reply carries it.
inline std::string error_text(const ContentError& error) { return error.message(); }

}  // namespace marvek::content
