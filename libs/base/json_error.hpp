#pragma once

// The error of the JSON record reader: its message, and where in the text it arose when known.

#include <cstddef>
#include <optional>
#include <string>

namespace marvek {

struct JsonPosition {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based
  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

class JsonError {
 public:
  explicit JsonError(std::string message, std::optional<JsonPosition> position = std::nullopt)
      : message_(std::move(message)), position_(position) {}

  // The reader's own message, without the position.
  const std::string& text() const noexcept { return message_; }
  const std::optional<JsonPosition>& position() const noexcept { return position_; }
  // The message followed by " at line L column C" when the position is known.
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  std::string message_;
  std::optional<JsonPosition> position_;
};

}  // namespace marvek
