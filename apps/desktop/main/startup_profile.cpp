/*
 * Prepares what a start needs before the profile is in use: an absolute folder, the opened
 * profile, a record of the chosen folder and a lock on the configuration folder. The record and
 * the lock are single objects per process, each guarded by its own mutex.
 */
#include "main/startup_profile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "session/config/servers.hpp"
#include "session/profile/open.hpp"

namespace marvek::desktop {

Result<std::filesystem::path, IoError> make_absolute(const std::filesystem::path& path) {
  if (path.empty())
    return fail(IoError(IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
  if (path.is_absolute()) return path;
  std::string cwd(4096, '\0');
  // ERANGE means the buffer is too small for the path, so it doubles (4096, 8192 and so on); other
  // errors end the loop.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return fail(IoError::last_os_error());
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return std::filesystem::path(cwd) / path;
}

Result<session::layout::Profile, IoError> open_startup_profile(
    const std::optional<std::filesystem::path>& profile_folder) {
  session::layout::OpenOptions options;
  options.server_metadata = session::config::server_metadata_move();
  return session::layout::open_profile(profile_folder, options);
}

StartupProfile& StartupProfile::process() {
  static StartupProfile profile;
  return profile;
}

Result<void, IoError> StartupProfile::record(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  // The outer optional marks that a record was made, so recording "no folder" also blocks a second
  // call.
  if (value_) return fail(IoError(IoErrorKind::Other, "the startup profile was already recorded"));
  value_.emplace(std::move(folder));
  return {};
}

std::optional<std::optional<std::filesystem::path>> StartupProfile::recorded() const {
  std::lock_guard lock(mutex_);
  return value_;
}

RunningLock& RunningLock::process() {
  static RunningLock lock;
  return lock;
}

Result<void, IoError> RunningLock::take(const std::filesystem::path& config_dir) {
  std::lock_guard lock(mutex_);
  // Remembered before anything can fail, so take_again() knows the folder even after a refused
  // attempt.
  folder_ = config_dir;
  const std::filesystem::path file = config_dir / kFileName;
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(IoError::last_os_error());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail(
          IoError(IoErrorKind::WouldBlock,
                  fmt::format("Marvek is already running with the profile in {}. Close it first.",
                              config_dir.string())));
    }
    // On a file system without lock support the descriptor is kept anyway and the start goes on
    // unlocked.
    if (errno != ENOLCK && errno != EOPNOTSUPP) return fail(IoError::last_os_error());
  }
  fd_ = std::move(fd);
  return {};
}

void RunningLock::release() {
  std::lock_guard lock(mutex_);
  fd_.reset();
}

Result<void, IoError> RunningLock::take_again() {
  std::filesystem::path folder;
  {
    std::lock_guard lock(mutex_);
    // A lock still held must not be taken anew: flock ties it to the open file, so a second open
    // would be refused even within this process.
    if (folder_.empty() || fd_) return {};
    // Copied out so that the mutex is free again before take() locks it; std::mutex is not
    // recursive.
    folder = folder_;
  }
  return take(folder);
}

}  // namespace marvek::desktop
