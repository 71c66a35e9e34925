#pragma once

// The error `run` returns: an I/O error of any step, or a fixed text (the URL parser's, the
// window's). main writes "Error: " and its debug form.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/io_error.hpp"

namespace marvek::desktop {

class DesktopError {
 public:
  enum class Kind : std::uint8_t { Io, Text };

  static DesktopError io(IoError error) { return DesktopError(std::move(error)); }
  static DesktopError text(std::string text) {
    return DesktopError(IoError(IoErrorKind::Other, std::move(text)), Kind::Text);
  }

  Kind kind() const noexcept { return kind_; }
  const IoError& io_error() const noexcept { return error_; }
  const std::string& message() const noexcept { return error_.message(); }
  // An I/O error's own debug form; a fixed text in double quotes, escaped.
  std::string debug() const {
    return kind_ == Kind::Text ? fmt::format("{:?}", error_.message()) : error_.debug();
  }

 private:
  explicit DesktopError(IoError error, Kind kind = Kind::Io)
      : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  IoError error_;
};

}  // namespace marvek::desktop
