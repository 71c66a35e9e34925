#pragma once

// Moving the user's files and folders between profile folders without ever overwriting or losing
// one: a hard link or a no-replace rename on one file system, a flushed copy published under a
// fresh name between file systems, and a comparison of contents when both sides exist. Every
// outcome is reported so that the caller can word a notice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::layout {

struct MoveOutcome {
  enum class Kind : std::uint8_t {
    Absent,        // no source, or the source is the destination
    Moved,         // linked or renamed into place
    Copied,        // copied into place and the source removed
    AlreadyThere,  // an identical copy sat at the destination; the source was removed
    Conflict,      // a different entry sits at the destination; both were left alone
  };
  Kind kind = Kind::Absent;
  // Copied from a symbolic link: the link's target, which stays where it is.
  std::optional<std::filesystem::path> link_target;

  friend bool operator==(const MoveOutcome&, const MoveOutcome&) = default;
};

using files::ensure_private_dir;
using files::sync_dir;
using files::sync_parent;

// Moves a regular file or a symbolic link (whose target's bytes are copied; the link itself is
// removed).
Result<MoveOutcome, IoError> move_file(const std::filesystem::path& source,
                                       const std::filesystem::path& destination);

// Moves a folder or a symbolic link to one. An empty folder at the destination is replaced.
Result<MoveOutcome, IoError> move_dir(const std::filesystem::path& source,
                                      const std::filesystem::path& destination);

// move_file or move_dir for a source that exists, into a private parent folder; Moved and Copied
// add "Moved {} to {}." to the information notices, and Conflict becomes the "Rename conflict"
// error.
Result<void, IoError> move_into_place(const std::filesystem::path& source,
                                      const std::filesystem::path& destination, bool is_folder,
                                      ProfileNotices& notices);

// Whether the two files (links followed) hold the same bytes.
Result<bool, IoError> same_contents(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the two folders hold the same names, sub-folders and file contents.
Result<bool, IoError> same_tree(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies one file into a new file (mode 0600) and flushes it.
Result<void, IoError> copy_file_synced(const std::filesystem::path& source,
                                       const std::filesystem::path& new_path);

// Copies a tree of folders and regular files into a new folder; anything else in it fails with
// "{} is neither a file nor a folder".
Result<void, IoError> copy_tree(const std::filesystem::path& source,
                                const std::filesystem::path& new_folder);

// ".<name>.<uuid>.moving" beside the destination.
Result<std::filesystem::path, IoError> moving_temp_path(const std::filesystem::path& destination);

// Puts a finished copy in place without ever replacing an existing destination.
Result<void, IoError> publish_copy(const std::filesystem::path& temporary,
                                   const std::filesystem::path& destination);

// True when the folder can be listed and holds at least one entry.
bool has_entries(const std::filesystem::path& folder);

// The entry's type from its own metadata, not following a final link.
Result<DirEntry::Type, IoError> entry_type(const std::filesystem::path& path);

}  // namespace marvek::session::layout
