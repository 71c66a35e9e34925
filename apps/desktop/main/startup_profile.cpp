#include "main/startup_profile.hpp"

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
  if (value_) return fail(IoError(IoErrorKind::Other, "the startup profile was already recorded"));
  value_.emplace(std::move(folder));
  return {};
}

std::optional<std::optional<std::filesystem::path>> StartupProfile::recorded() const {
  std::lock_guard lock(mutex_);
  return value_;
}

}  // namespace marvek::desktop
