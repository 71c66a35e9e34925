/*
 * Takes the lock by polling: a non-blocking flock, then a sleep on the monotonic clock, until the
 * lock is free or the deadline has passed.
 */
#include "session/profile/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>

#include "base/clock.hpp"
#include "base/files.hpp"

namespace marvek::session::layout {

namespace {

// Sleeps the whole span on the monotonic clock, resuming after signals.
void sleep_for(std::chrono::milliseconds span) {
  // For example, 1500 ms becomes 1 s and 500,000,000 ns; tv_nsec has to stay below one second.
  timespec left{};
  left.tv_sec = static_cast<time_t>(span.count() / 1000);
  left.tv_nsec = static_cast<long>((span.count() % 1000) * 1'000'000);
  // clock_nanosleep returns the error number instead of setting errno, and on EINTR it stores the
  // remaining time in left.
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

}  // namespace

Result<UniqueFd, IoError> try_lock_profile(const std::filesystem::path& lock_file, LockWait wait) {
  // c_str() would end at an embedded NUL and open another file, so such a name has to fail here.
  MARVEK_TRY_VOID(files::check_name(lock_file));
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(IoError::last_os_error());
  const auto deadline = clock::steady_now() + wait.deadline;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(IoError::last_os_error());
    // Tested after an attempt, so even a zero deadline gets one try.
    if (clock::steady_now() >= deadline) {
      return fail(IoError(IoErrorKind::WouldBlock, "another Marvek holds it"));
    }
    sleep_for(wait.retry);
  }
}

}  // namespace marvek::session::layout
