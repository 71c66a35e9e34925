#pragma once

// The profile folder the program was started with, recorded once per process before the
// profile is opened, so that a restart relaunches with the same profile.

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::desktop {

// The folder made absolute against the current directory, lexically: links are not resolved and
// ".." stays. An empty path fails with "cannot make an empty path absolute".
Result<std::filesystem::path, IoError> make_absolute(const std::filesystem::path& path);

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
