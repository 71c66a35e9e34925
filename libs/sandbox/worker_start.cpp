#include "sandbox/worker_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marvek::sandbox {

Result<void, IoError> reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, since every lower one is open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return fail(IoError::last_os_error());
    if (opened != fd) {
      const int placed = ::dup2(opened, fd);
      const int saved = errno;
      ::close(opened);
      if (placed < 0) return fail(IoError::from_errno(saved));
    }
  }
  return {};
}

}  // namespace marvek::sandbox
