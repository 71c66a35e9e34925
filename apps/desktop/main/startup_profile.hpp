#pragma once

// The profile folder the program was started with, recorded once per process before the
// profile is opened, so that a restart relaunches with the same profile; and the opening itself.

#include <filesystem>
#include <mutex>
#include <optional>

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

}  // namespace marvek::desktop
