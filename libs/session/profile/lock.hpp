#pragma once

// The profile's start-up lock: an exclusive advisory lock (flock) on an empty file, waited for a
// bounded time. flock locks belong to an open handle, so a second handle on the same file
// conflicts even within one process: close yours before taking the same lock again.

#include <chrono>
#include <filesystem>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::session::layout {

// How long try_lock_profile waits for a lock held elsewhere, and how often it tries again.
struct LockWait {
  std::chrono::milliseconds deadline{30'000};
  std::chrono::milliseconds retry{50};
};

// Opens the lock file (created with mode 0600 when absent, never written or removed) and takes
// an exclusive lock on it; the lock lasts as long as the returned handle. The first attempt is
// immediate. While another handle holds it, tries again every `retry` until `deadline` has
// passed, then fails with kind WouldBlock and "another Marvek holds it". Other errors are the
// system's.
Result<UniqueFd, IoError> try_lock_profile(const std::filesystem::path& lock_file,
                                           LockWait wait = {});

}  // namespace marvek::session::layout
