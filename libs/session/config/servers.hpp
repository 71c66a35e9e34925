#pragma once

// The saved servers on disk: "servers.json" in the configuration folder, one JSON array of
// bookmarks. Normally it holds only what the user chose (the lean form) and the channel trees,
// icons and last channels live in the cache files; while an older file could not yet be split,
// they stay inside it (the full form, with every tree cut to what may be stored).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "session/config/server_records.hpp"
#include "session/profile/layout.hpp"
#include "session/profile/migrate.hpp"

namespace marvek::session::config {

inline constexpr std::size_t kServersFileLimit = 8'388'608;
inline constexpr std::string_view kServersFile = "servers.json";
inline constexpr std::size_t kMaxSavedServers = 100;  // of each kind, managed and not

// The bookmarks of a servers.json text, checked: the record rules (InvalidData or UnexpectedEnd
// with the reader's message), at most 100 of each kind ("too many saved servers"), each entry's
// checks, and no id twice ("two saved servers have the same id"). Fingerprints come back in
// lower case, so one server always has one key.
Result<std::vector<ServerBookmark>, IoError> parse_servers(std::string_view text);

// The profile's servers.json; an empty list when there is none.
Result<std::vector<ServerBookmark>, IoError> read_servers(const layout::Profile& profile);

// Writes the list in the form that the profile's layout asks for. In the lean form the caches
// are written after servers.json was saved; their failure does not fail the save, whose list is
// on disk (the caches fill again as servers are used), and goes to `cache_failure` when given.
// Nothing is written when the list breaks a limit.
Result<void, IoError> write_servers(const layout::Profile& profile,
                                    std::span<const ServerBookmark> bookmarks,
                                    std::optional<IoError>* cache_failure = nullptr);

// The full-form text within 8 MiB: trees cleaned, and while the text is too long the largest
// remaining tree (longest compact text, the later entry on a tie) emptied. Each entry is printed
// twice at most, so the cost does not grow with the number of dropped trees. Fails with "server
// metadata exceeds 8 MiB" when no tree is left to drop.
Result<std::string, IoError> servers_metadata_text(std::span<const ServerBookmark> bookmarks,
                                                   std::size_t limit = kServersFileLimit);

// Whether servers.json still carries channel trees, icons, icon check times or last channels
// (any of those keys in any entry, null included); false when it cannot be read.
bool servers_file_holds_metadata(const layout::Profile& profile);

// Moves those data into the cache files (entries already there win) and rewrites servers.json in
// the lean form, adding one notice. True when servers.json no longer needs to keep the data.
bool move_server_metadata(const layout::Profile& profile, layout::ProfileNotices& notices);

// The two calls above as the profile migration's hooks.
layout::ServerMetadataMove server_metadata_move();

}  // namespace marvek::session::config
