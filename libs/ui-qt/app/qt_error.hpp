#pragma once

// The error of the Qt backend.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvek::ui_qt {

class QtError {
 public:
  enum class Kind : std::uint8_t {
    NoDisplay,
    UnknownPlatform,
    ImageWrite,
    IconMissing,
    IconInvalid
  };

  // Neither a display variable nor a usable QT_QPA_PLATFORM: Qt would abort the process.
  static QtError no_display() { return QtError(Kind::NoDisplay); }
  // QT_QPA_PLATFORM names only platforms that cannot start here; `platform` is its value.
  static QtError unknown_platform(std::string_view platform) {
    QtError e(Kind::UnknownPlatform);
    e.detail_ = platform;
    return e;
  }
  // `path` is where the image was to be written.
  static QtError image_write(std::string_view path) {
    QtError e(Kind::ImageWrite);
    e.detail_ = path;
    return e;
  }
  static QtError icon_missing(std::string_view name) {
    QtError e(Kind::IconMissing);
    e.detail_ = name;
    return e;
  }
  static QtError icon_invalid(std::string_view name) {
    QtError e(Kind::IconInvalid);
    e.detail_ = name;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const QtError&, const QtError&) = default;

 private:
  explicit QtError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace marvek::ui_qt
