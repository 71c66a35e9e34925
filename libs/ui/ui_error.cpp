/*
 * Turns a UiError into text in two forms: a readable message and a form that names the kind for
 * debugging. Both switch on kind_ and add detail_ for the two kinds whose factories fill it.
 */
#include "ui/ui_error.hpp"

#include <fmt/format.h>

namespace marvek::ui {

std::string UiError::message() const {
  switch (kind_) {
    case Kind::EntityReleased:
      return "entity released";
    case Kind::InvalidKeystroke:
      return fmt::format("invalid keystroke \"{}\"", detail_);
    case Kind::UnknownAction:
      return fmt::format("unknown action \"{}\"", detail_);
    case Kind::AppGone:
      return "application released";
    case Kind::InvalidImage:
      return "image data does not match its size";
  }
  // Reached only when kind_ holds none of the listed values, since each case above returns.
  return {};
}

std::string UiError::debug() const {
  switch (kind_) {
    case Kind::EntityReleased:
      return "EntityReleased";
    case Kind::InvalidKeystroke:
      return fmt::format("InvalidKeystroke(\"{}\")", detail_);
    case Kind::UnknownAction:
      return fmt::format("UnknownAction(\"{}\")", detail_);
    case Kind::AppGone:
      return "AppGone";
    case Kind::InvalidImage:
      return "InvalidImage";
  }
  return {};
}

}  // namespace marvek::ui
