#pragma once

// The configuration load at start, after the profile was opened: the administrator's managed
// files (the system one below XDG_CONFIG_DIRS, then the user-level config/managed.json, the later
// winning) laid over the user's settings, voice quality and saved servers. It never fails: every
// file that cannot be used becomes a warning and a fallback.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "session/config/managed.hpp"
#include "session/config/server_records.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::config {

inline constexpr std::size_t kManagedFileLimit = 1'048'576;
inline constexpr std::string_view kManagedFile = "managed.json";
inline constexpr std::string_view kManagedVoiceQualityFile = "managed-voice-quality.json";
inline constexpr std::size_t kMaxManagedServers = 100;

struct ManagedConfiguration {
  json::Value settings = json::Value::object();  // every file's settings, merged
  std::vector<ServerBookmark> bookmarks;         // checked, marked managed
};

// The managed files in order, each checked as a whole; the first problem ends the load, with the
// file's path before its text ("more than 100 managed servers", over all files, has none).
Result<ManagedConfiguration, IoError> load_managed(const layout::Profile& profile);

// One managed file's text, checked: settings without "link_previews", servers as bookmarks.
Result<ManagedConfiguration, IoError> parse_managed(std::string_view text);

// The saved servers with their caches (unless the caches still live in servers.json), trees that
// are too large emptied, and the managed servers applied when given.
Result<std::vector<ServerBookmark>, IoError> load_servers(
    const layout::Profile& profile, const std::optional<std::vector<ServerBookmark>>& managed);

// Managed bookmarks that are no longer managed leave; each managed one replaces the bookmark with
// its id in place (taking over what was learned of the same host and port) or is appended.
std::vector<ServerBookmark> apply_managed_servers(std::vector<ServerBookmark> bookmarks,
                                                  std::span<const ServerBookmark> managed);

struct LoadedConfiguration {
  LoadedSettings settings;
  std::vector<ServerBookmark> bookmarks;
  std::vector<std::string> warnings;  // the profile's, then the load's own
};

LoadedConfiguration load_configuration(const layout::Profile& profile);

}  // namespace marvek::session::config
