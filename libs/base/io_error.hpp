#pragma once

// The I/O error value shared by every component: a kind that callers branch on, a fixed English
// text that users may see, and the operating-system error number when there was one.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace marvek {

enum class IoErrorKind : std::uint8_t {
  Other,
  UnexpectedEnd,
  InvalidData,
  InvalidInput,
  NotFound,
  AlreadyExists,
  PermissionDenied,
  WouldBlock,
  WriteZero,
  CrossesDevices,
  Interrupted,
  BrokenPipe,
  TimedOut,
  Unsupported,
  OutOfMemory,
};

std::string_view kind_name(IoErrorKind kind);

class IoError {
 public:
  IoError(IoErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  // From an errno value: the kind follows the number, the text is the system's.
  static IoError from_errno(int os_error);
  // errno as it stands now.
  static IoError last_os_error();
  static IoError from_error_code(const std::error_code& code);

  IoErrorKind kind() const noexcept { return kind_; }
  // The operating-system error number, or 0 when the error did not come from the system.
  int os_error() const noexcept { return os_error_; }
  const std::string& message() const noexcept { return text_; }
  // Diagnostic form, e.g. `IoError(UnexpectedEnd, "early eof")`.
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoErrorKind kind_;
  std::string text_;
  int os_error_ = 0;
};

IoErrorKind kind_from_errno(int os_error);

}  // namespace marvek
