#pragma once

// The error of the UI layer.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::ui {

class UiError {
 public:
  enum class Kind : std::uint8_t {
    EntityReleased,
    InvalidKeystroke,
    UnknownAction,
    AppGone,
    InvalidImage
  };

  // An update through a weak handle whose entity no longer exists.
  static UiError entity_released() { return UiError(Kind::EntityReleased); }
  // `text` is the keystroke text that did not parse.
  static UiError invalid_keystroke(std::string_view text) {
    UiError e(Kind::InvalidKeystroke);
    e.detail_ = text;
    return e;
  }
  static UiError unknown_action(std::string_view name) {
    UiError e(Kind::UnknownAction);
    e.detail_ = name;
    return e;
  }
  // A task resumed after its application was torn down.
  static UiError app_gone() { return UiError(Kind::AppGone); }
  // Pixel data whose length is not width × height × 4.
  static UiError invalid_image() { return UiError(Kind::InvalidImage); }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const UiError&, const UiError&) = default;

 private:
  explicit UiError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace marvek::ui
