/*
 * Gives pipe2, read and write an owned or Result form, so callers need not look at errno or repeat
 * interrupted calls.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marvek {

void UniqueFd::reset(int fd) noexcept {
  // A negative value means nothing is owned, so a released or moved-from object closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(IoError::last_os_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(IoError::last_os_error());
  }
}

Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last_os_error());
    }
    // The span would not shrink on a zero count, and the loop would never end.
    if (n == 0) return fail(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace marvek
