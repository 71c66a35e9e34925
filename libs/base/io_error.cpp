/*
 * Turns errno values and std::error_code into IoError values and renders them for diagnostics.
 * Errors from the system pass through from_errno, which alone sets os_error_; those built with the
 * constructor keep 0 there.
 */
#include "base/io_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace marvek {

std::string_view kind_name(IoErrorKind kind) {
  // Without a default label the compiler can warn about an enumerator that has no case; the return
  // at the end covers values outside the enumeration.
  switch (kind) {
    case IoErrorKind::Other:
      return "Other";
    case IoErrorKind::UnexpectedEnd:
      return "UnexpectedEnd";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::CrossesDevices:
      return "CrossesDevices";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::BrokenPipe:
      return "BrokenPipe";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
  }
  return "Other";
}

IoErrorKind kind_from_errno(int os_error) {
  switch (os_error) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    // On Linux EWOULDBLOCK has the same value, so a second label for it would not compile.
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case EXDEV:
      return IoErrorKind::CrossesDevices;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    default:
      return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int os_error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(os_error, buffer, sizeof buffer);
  // The constructor's string copies the text, so nothing refers to the local buffer after the
  // return.
  IoError error(kind_from_errno(os_error), text);
  error.os_error_ = os_error;
  return error;
}

// Call it before anything else that may change errno, such as close or unlink.
IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::from_error_code(const std::error_code& code) {
  // Values in these two categories are errno numbers on Linux. Other categories number their
  // errors differently, so only their text is kept.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return IoError(IoErrorKind::Other, code.message());
}

std::string IoError::debug() const {
  // For ENOENT this gives IoError(NotFound, os error 2, "No such file or directory"); without a
  // system number that part is left out.
  if (os_error_ != 0) {
    return fmt::format("IoError({}, os error {}, \"{}\")", kind_name(kind_), os_error_, text_);
  }
  return fmt::format("IoError({}, \"{}\")", kind_name(kind_), text_);
}

}  // namespace marvek
