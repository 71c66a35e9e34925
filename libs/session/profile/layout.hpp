#pragma once

// Where the profile's folders are. Workers may write the history and keys folders (the storage
// and crypto workers get them bound writable), so no other profile folder may lie inside them.
// Nothing here creates or opens a folder: opening the profile does that, in this order:
// profile_dir_layout (with --profile-dir) or xdg_dirs, check_layout before anything is created,
// then profile_paths, and sorted_dir_entries while migrating older layouts (layout_open.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// Where each data item of the profile lies. The migration of older layouts decides item by item
// between the current place and the older one.
struct DataLayout {
  std::filesystem::path history_dir;        // data/history, or the data folder itself
  std::filesystem::path identity_dir;       // data/identity, or the configuration folder
  std::filesystem::path keys_dir;           // data/keys, or config/marvuke-identity
  std::filesystem::path policy_dir;         // folder of marvek-policy.json: data, or config
  std::filesystem::path update_state_file;  // state/ or config/update-state.json
  // servers.json still holds the channel trees, icons and last channels.
  bool metadata_in_servers_file = false;
  friend bool operator==(const DataLayout&, const DataLayout&) = default;
};

// The texts that opening and migrating leave for the user, in the order they were added: the
// information goes to the log, the warnings are shown.
struct ProfileNotices {
  std::vector<std::string> info;
  std::vector<std::string> warnings;
  friend bool operator==(const ProfileNotices&, const ProfileNotices&) = default;
};

// Names of configuration files that could be neither read nor set aside at start, so that no
// save replaces them during the run. Only grows.
class ProtectedFiles {
 public:
  bool contains(std::string_view name) const;
  void insert(std::string name);

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> names_;
};

// What is known of voice-quality.json: nothing seen yet, its bitrate, or a file that exists but
// could not be read.
struct VoiceQualityState {
  enum class Kind : std::uint8_t { Absent, Present, Unreadable };
  Kind kind = Kind::Absent;
  std::uint32_t bitrate = 0;  // when Present
  friend bool operator==(const VoiceQualityState&, const VoiceQualityState&) = default;
};

struct VoiceQualityCache {
  std::mutex mutex;
  VoiceQualityState state;
};

// The opened profile, built once at start and read-only afterwards except through its shared
// members, which every copy shares.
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
  // managed.json below XDG_CONFIG_DIRS; none with an explicit profile folder.
  std::optional<std::filesystem::path> system_config_file;
  std::shared_ptr<ProtectedFiles> protected_files = std::make_shared<ProtectedFiles>();
  std::shared_ptr<const ProfileNotices> notices = std::make_shared<const ProfileNotices>();
  std::shared_ptr<VoiceQualityCache> voice_quality = std::make_shared<VoiceQualityCache>();

  // The same members under the names that the opening and migration use.
  const std::filesystem::path& config_dir() const { return config; }
  DataLayout layout() const;
  void set_layout(const DataLayout& layout);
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

// The current places: history, identity and keys below data, the policy file in data, the update
// state in state, the caches out of servers.json.
DataLayout current_layout(const ProfileDirs& dirs);

// Whether two paths are the same, compared component by component as written.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The path as text for a message; bytes that are not UTF-8 are shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// A folder entry with its type as the listing gives it.
struct DirEntry {
  enum class Type : std::uint8_t { Unknown, File, Folder, Link, Other };
  std::string name;
  Type type = Type::Unknown;
};

// The folder's entries ("." and ".." left out) sorted by name byte-wise, or the first error.
Result<std::vector<DirEntry>, IoError> typed_dir_entries(const std::filesystem::path& folder);

// The names of the same listing, or its first error.
Result<std::vector<std::string>, IoError> sorted_dir_entries(const std::filesystem::path& folder);

// Appends one separator and `relative`, unless `base` already ends in a separator.
std::filesystem::path join(const std::filesystem::path& base, std::string_view relative);

}  // namespace marvek::session::layout
