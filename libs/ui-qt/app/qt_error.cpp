/*
 * Turns an error value into text in two forms, each picked by its kind: a sentence for a person,
 * and a short form that shows the kind and its detail. NoDisplay carries no detail, so both forms
 * leave it out.
 */
#include "ui-qt/app/qt_error.hpp"

#include <fmt/format.h>

namespace marvek::ui_qt {

std::string QtError::message() const {
  switch (kind_) {
    case Kind::NoDisplay:
      return "no display is available: set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM";
    case Kind::UnknownPlatform:
      return fmt::format("the display platform \"{}\" cannot start here", detail_);
    case Kind::ImageWrite:
      return fmt::format("the image could not be written to \"{}\"", detail_);
    case Kind::IconMissing:
      return fmt::format("there is no icon \"{}\"", detail_);
    case Kind::IconInvalid:
      return fmt::format("the icon \"{}\" is not a valid SVG image", detail_);
  }
  // Both switches cover the five kinds without a default; this return serves a kind_ outside them
  // and gives an empty string.
  return {};
}

std::string QtError::debug() const {
  switch (kind_) {
    case Kind::NoDisplay:
      return "NoDisplay";
    case Kind::UnknownPlatform:
      return fmt::format("UnknownPlatform(\"{}\")", detail_);
    case Kind::ImageWrite:
      return fmt::format("ImageWrite(\"{}\")", detail_);
    case Kind::IconMissing:
      return fmt::format("IconMissing(\"{}\")", detail_);
    case Kind::IconInvalid:
      return fmt::format("IconInvalid(\"{}\")", detail_);
  }
  return {};
}

}  // namespace marvek::ui_qt
