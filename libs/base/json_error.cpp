/*
 * Renders a JsonError either as a plain sentence or in a constructor-like form, adding line and
 * column only when a position is held; quotes are not escaped.
 */
#include "base/json_error.hpp"

#include <fmt/format.h>

namespace marvek {

std::string JsonError::message() const {
  if (!position_) return message_;
  return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

std::string JsonError::debug() const {
  if (!position_) return fmt::format("JsonError(\"{}\")", message_);
  return fmt::format("JsonError(\"{}\", line: {}, column: {})", message_, position_->line,
                     position_->column);
}

}  // namespace marvek
