#pragma once

// The profile folder the program was started with, recorded once per process before the
// profile is opened, so that a restart relaunches with the same profile; and the opening itself.

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/profile/layout.hpp"

namespace marvek::desktop {

// The folder made absolute against the current directory, lexically: links are not resolved and
// ".." stays. An empty path fails with "cannot make an empty path absolute".
Result<std::filesystem::path, IoError> make_absolute(const std::filesystem::path& path);

// Opens the profile as the program does at start: the profile library's opening, with the move
// of the channel trees, icons and last channels out of an older servers.json. Without that move
// the first save would write the lean servers.json and, if the caches could not be written,
// lose them.
Result<session::layout::Profile, IoError> open_startup_profile(
    const std::optional<std::filesystem::path>& profile_folder);

class StartupProfile {
 public:
  // The process's record.
  static StartupProfile& process();

  // Sets the record (a folder or none); a second call fails with "the startup profile was
  // already recorded".
  Result<void, IoError> record(std::optional<std::filesystem::path> folder);
  // Nothing before record(), then what it recorded.
  std::optional<std::optional<std::filesystem::path>> recorded() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::optional<std::filesystem::path>> value_;
};

// Held while the program runs on a profile, so that a second start on it is refused: two copies
// overwrite each other's saved files, and with one identity each throws the other off a server.
// An flock on config/"running.lock", not inherited by the workers.
class RunningLock {
 public:
  static constexpr std::string_view kFileName = "running.lock";

  // The process's lock.
  static RunningLock& process();

  // Takes the lock in the configuration folder at once, or fails with "Marvek is already
  // running with the profile in {folder}. Close it first." (kind WouldBlock). A file system
  // without locks is no reason to refuse the start.
  Result<void, IoError> take(const std::filesystem::path& config_dir);
  // Lets go of it, as a restart does before it starts the new copy; take_again() after a
  // restart that could not start.
  void release();
  Result<void, IoError> take_again();

 private:
  std::mutex mutex_;
  std::filesystem::path folder_;
  UniqueFd fd_;
};

}  // namespace marvek::desktop
