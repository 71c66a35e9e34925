#pragma once

// Moving an existing profile's files from the places of earlier layouts to the current ones, once
// per start. It never fails: what cannot move stays, the returned layout points at where each
// item really is, every problem becomes a warning, and the next start tries again.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/profile/layout.hpp"
#include "session/profile/lock.hpp"
#include "session/profile/moves.hpp"

namespace marvek::session::layout {

// Marks a configuration folder, and the data folder that holds the keys, whose earlier-namespace
// keys were archived; never removed. Either one skips the archive.
inline constexpr std::string_view kNamespaceMarker = "marvek-namespace-v1";

// The bookmarks file's part of the migration (the channel trees, icons and last channels that
// older servers.json files carry). Unset members mean an older servers.json is never detected.
struct ServerMetadataMove {
  // Whether servers.json still carries those data.
  std::function<bool(const Profile&)> holds_metadata;
  // Moves them into the cache files and rewrites servers.json, adding one notice; true when
  // servers.json no longer needs to keep them.
  std::function<bool(const Profile&, ProfileNotices&)> move;
};

struct MigrationOptions {
  LockWait lock_wait;
  ServerMetadataMove server_metadata;
};

struct Migration {
  DataLayout layout;
  ProfileNotices notices;
};

// Moves the history database, the identity with its earlier copies, the end-to-end keys, the
// policy file and the update-check state to their current places, under the start-up lock.
Migration migrate_files(const ProfileDirs& dirs, const Profile& profile,
                        const MigrationOptions& options = {});

// data/history, or the data folder itself while an earlier database there cannot leave it
// (adding a warning when a new history has to start because the folder holds other things).
std::filesystem::path choose_history_dir(const std::filesystem::path& data_folder,
                                         ProfileNotices& notices);

// The layout that matches where each item lies now.
DataLayout resolve_layout(const ProfileDirs& dirs, ProfileNotices& notices);

// Turns the result of move_file or move_dir into a notice naming the item by `label`.
void report_move(const Result<MoveOutcome, IoError>& result, std::string_view label,
                 const std::filesystem::path& source, const std::filesystem::path& destination,
                 ProfileNotices& notices);

// The earlier identity copies ("identity.*.json.bak", identity.json.bak included) of a folder as
// full paths in path order; empty when the folder cannot be listed.
std::vector<std::filesystem::path> identity_backups(const std::filesystem::path& folder);

// Whether a folder entry's name is that of an earlier identity copy.
bool is_identity_backup(std::string_view name);

// Whether a name is that of a leftover of an interrupted copy (".<anything>.moving").
bool is_moving_leftover(std::string_view name);

}  // namespace marvek::session::layout
