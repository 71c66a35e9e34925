#pragma once

// Where the profile's folders are. Workers may write the history and keys folders (the storage
// and crypto workers get them bound writable), so no other profile folder may lie inside them.
// Nothing here creates or opens a folder: opening the profile does that, in this order:
// profile_dir_layout (with --profile-dir) or xdg_dirs, check_layout before anything is created,
// then profile_paths, and sorted_dir_entries while migrating older layouts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::session::layout {

inline constexpr std::string_view kProductFolder = "marvek";
// The older layout that only the start-up migration reads.
inline constexpr std::string_view kOlderProductFolder = "marvuke";

// The four base folders. Paths are byte strings, not necessarily UTF-8.
struct ProfileDirs {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path state;
  std::filesystem::path cache;
  friend bool operator==(const ProfileDirs&, const ProfileDirs&) = default;
};

// The opened profile, built once at start and read-only afterwards.
struct Profile {
  std::filesystem::path config;  // the same folder as dirs.config
  ProfileDirs dirs;
  std::filesystem::path history;       // data/history: the storage worker's database
  std::filesystem::path identity;      // data/identity: identity.json and its lock
  std::filesystem::path keys;          // data/keys: the crypto worker's store
  std::filesystem::path policy_dir;    // data: marvek-policy.json
  std::filesystem::path update_state;  // state/update-state.json
  // Set by the migration when servers.json still holds the caches and could not be rewritten;
  // the caches then stay inside servers.json for the run.
  bool caches_in_servers_file = false;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// What xdg_dirs reads of the process: environment variables and the password database.
struct Environment {
  std::function<std::optional<std::string>(const char* name)> variable;
  // The home folder of the real user in the password database, if any.
  std::function<std::optional<std::string>()> password_home;

  static Environment process();
};

// The four base folders below the XDG variables (each used only when set, not empty and
// absolute) or the home folder, with `folder_name` appended. Fails with kind Other and "could not
// find the home directory" when neither HOME nor the password database gives a home folder,
// even when all four variables are set.
Result<ProfileDirs, IoError> xdg_dirs(std::string_view folder_name,
                                      const Environment& environment = Environment::process());

// P/config, P/data, P/state and P/cache, P used unchanged.
ProfileDirs profile_dir_layout(const std::filesystem::path& profile_folder);

// Refuses a layout that puts a profile folder inside the history or keys folder, comparing paths
// component by component without asking the file system.
Result<void, IoError> check_layout(const ProfileDirs& dirs);

// The path members of the Profile; caches_in_servers_file is clear.
Profile profile_paths(const ProfileDirs& dirs);

// The names of the folder's entries ("." and ".." left out) in ascending byte order, or the first
// error of opening or reading the folder.
Result<std::vector<std::string>, IoError> sorted_dir_entries(const std::filesystem::path& folder);

// Appends one separator and `relative`, unless `base` already ends in a separator.
std::filesystem::path join(const std::filesystem::path& base, std::string_view relative);

}  // namespace marvek::session::layout
