#pragma once

// Opening the profile once at start: the base folders, the system configuration file, the check
// against worker-writable folders, the private folders, the merge of the folders of the
// product's earlier name and the archive of its end-to-end keys under the start-up lock, then the
// migration of files from earlier layouts.

#include <filesystem>
#include <optional>
#include <span>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/profile/layout.hpp"
#include "session/profile/lock.hpp"
#include "session/profile/migrate.hpp"

namespace marvek::session::layout {

struct OpenOptions {
  Environment environment = Environment::process();
  // For every lock that opening and migrating take.
  LockWait lock_wait;
  ServerMetadataMove server_metadata;
};

// Opens the profile below `profile_folder` (absolute, from --profile-dir) or, without one, below
// the XDG folders. Fails with the first error of the steps before the migration; the migration's
// problems become notices. No lock outlives the call.
Result<Profile, IoError> open_profile(const std::optional<std::filesystem::path>& profile_folder,
                                      const OpenOptions& options = {});

// The first managed.json below XDG_CONFIG_DIRS (default /etc/xdg) whose metadata can be read, the
// product's folder before the earlier name's in each entry.
std::optional<std::filesystem::path> find_system_config(const Environment& environment);

// Moves an end-to-end key folder of the earlier namespace to `archive` and warns that a new
// identity will be made. Nothing when the source does not exist.
Result<void, IoError> archive_legacy_keys(const std::filesystem::path& source,
                                          const std::filesystem::path& archive,
                                          ProfileNotices& notices);

// Moves the contents of an earlier-name base folder into the current one, folder by folder; the
// lock files and the eight base folders themselves are never moved.
Result<void, IoError> merge_legacy_dir(const std::filesystem::path& older,
                                       const std::filesystem::path& current,
                                       std::span<const std::filesystem::path> base_folders,
                                       ProfileNotices& notices);

}  // namespace marvek::session::layout
