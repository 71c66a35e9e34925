/*
 * Reads, checks and writes the saved servers, and moves cache data out of older lists.
 * read_servers() hands its text to parse_servers(), so callers get checked entries with distinct
 * ids and lower-case fingerprints. write_servers() follows profile.caches_in_servers_file: with
 * the flag set, everything goes into one text that servers_metadata_text() cuts to size; without
 * it, the lean list is saved first and the caches after it. A move saves the caches first, so that
 * a failure at either step does not lose them.
 */
#include "session/config/servers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/hex.hpp"
#include "session/config/caches.hpp"
#include "session/config/files.hpp"
#include "session/config/settings_file.hpp"

namespace marvek::session::config {

namespace {

IoError other(std::string text) { return IoError(IoErrorKind::Other, std::move(text)); }

IoError unprintable(const JsonError& error) {
  return IoError(IoErrorKind::InvalidData, error.message());
}

// The two kinds are counted apart, so 100 managed and 100 other servers pass together while 101 of
// one kind fail. `managed` counts part of the list, so the subtraction cannot go below zero.
bool too_many(std::span<const ServerBookmark> bookmarks) {
  const auto managed = static_cast<std::size_t>(std::count_if(
      bookmarks.begin(), bookmarks.end(), [](const ServerBookmark& b) { return b.managed; }));
  return managed > kMaxSavedServers || bookmarks.size() - managed > kMaxSavedServers;
}

// One element as the indented array prints it: every line after the first one level deeper. A
// line break inside a string is written as an escape, so each one here is the layout's.
std::string as_element(std::string_view printed) {
  std::string out;
  out.reserve(printed.size() + printed.size() / 8);
  for (const char c : printed) {
    out.push_back(c);
    if (c == '\n') out.append("  ");
  }
  return out;
}

// Has to give the same bytes as the JSON printer's indented array; servers_metadata_text() counts
// these separators in its total before the text exists.
std::string join_elements(std::span<const std::string> elements) {
  if (elements.empty()) return "[]";
  std::size_t size = 4;
  for (const std::string& element : elements) size += element.size() + 4;
  std::string out;
  out.reserve(size);
  out.append("[\n  ");
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) out.append(",\n  ");
    out.append(elements[i]);
  }
  out.append("\n]");
  return out;
}

Result<std::string, IoError> lean_text(std::span<const ServerBookmark> bookmarks) {
  auto text = bookmarks_json(bookmarks);
  if (!text) return fail(unprintable(text.error()));
  return std::move(*text);
}

Result<std::string, IoError> print_element(const ServerBookmark& bookmark) {
  auto printed = json::print(json::to_value(bookmark));
  if (!printed) return fail(unprintable(printed.error()));
  return as_element(*printed);
}

}  // namespace

// The whole list is refused at the first fault. The count comes before the entries, and they are
// taken in file order, so a repeated id is reported ahead of a bad entry further down.
Result<std::vector<ServerBookmark>, IoError> parse_servers(std::string_view text) {
  auto read = json::from_text<std::vector<ServerBookmark>>(text);
  if (!read) return fail(json_io_error(read.error()));
  std::vector<ServerBookmark> bookmarks = std::move(*read);
  if (too_many(bookmarks)) return fail(other("too many saved servers"));
  // Views into the bookmarks' own ids, compared as exact text. The loop may change other fields
  // but must not touch an id or resize the vector.
  std::set<std::string_view> seen;
  for (ServerBookmark& bookmark : bookmarks) {
    MARVEK_TRY_VOID(check_bookmark(bookmark));
    if (!seen.insert(bookmark.id).second) return fail(other("two saved servers have the same id"));
    // An upper-case pin would give the server a second history key and miss in comparisons.
    if (bookmark.certificate_sha256) {
      bookmark.certificate_sha256 = core::ascii_lowercase(*bookmark.certificate_sha256);
    }
  }
  return bookmarks;
}

Result<std::vector<ServerBookmark>, IoError> read_servers(const layout::Profile& profile) {
  auto bytes = read_limited(profile.config / kServersFile, kServersFileLimit);
  if (!bytes) {
    // Only a missing file counts as an empty list. Another failure is passed on, since an empty
    // list in its place could later be saved over the real one.
    if (bytes.error().kind() == IoErrorKind::NotFound) return std::vector<ServerBookmark>{};
    return fail(std::move(bytes).error());
  }
  return parse_servers(as_text(*bytes));
}

Result<std::string, IoError> servers_metadata_text(std::span<const ServerBookmark> bookmarks,
                                                   std::size_t limit) {
  // Trees are cleaned and dropped in copies; the caller's list stays whole.
  std::vector<ServerBookmark> copies(bookmarks.begin(), bookmarks.end());
  std::vector<std::string> elements;
  elements.reserve(copies.size());
  // "[\n  ", ",\n  " between elements, "\n]"; "[]" when empty.
  std::size_t total = copies.empty() ? 2 : 6 + 4 * (copies.size() - 1);
  for (ServerBookmark& copy : copies) {
    copy.cached_channels = clean_cached_channels(std::move(copy.cached_channels));
    elements.push_back(MARVEK_TRY(print_element(copy)));
    total += elements.back().size();
  }
  if (total > limit) {
    // The trees by size, largest first; on equal sizes the later entry goes first.
    struct Tree {
      std::size_t length;
      std::size_t index;
    };
    std::vector<Tree> trees;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (copies[i].cached_channels.empty()) continue;
      auto compact = channel_list_json(copies[i].cached_channels);
      trees.push_back({compact ? compact->size() : 0, i});
    }
    // Lengths of 40, 10, 30 and 30 give the index order 0, 3, 2, 1. The index settles ties because
    // std::sort may leave equal items in any order.
    std::sort(trees.begin(), trees.end(), [](const Tree& a, const Tree& b) {
      return a.length != b.length ? a.length > b.length : a.index > b.index;
    });
    for (const Tree& tree : trees) {
      if (total <= limit) break;
      ServerBookmark& copy = copies[tree.index];
      copy.cached_channels.clear();
      std::string element = MARVEK_TRY(print_element(copy));
      // Swaps the entry's old size for its new one without printing the rest again. The total
      // still includes the old element, so subtracting first cannot wrap.
      total = total - elements[tree.index].size() + element.size();
      elements[tree.index] = std::move(element);
    }
    if (total > limit) return fail(other("server metadata exceeds 8 MiB"));
  }
  return join_elements(elements);
}

Result<void, IoError> write_servers(const layout::Profile& profile,
                                    std::span<const ServerBookmark> bookmarks,
                                    std::optional<IoError>* cache_failure) {
  if (too_many(bookmarks)) return fail(other("at most 100 servers may be saved"));
  if (profile.caches_in_servers_file) {
    const std::string text = MARVEK_TRY(servers_metadata_text(bookmarks));
    return save_config_file(profile, kServersFile, as_bytes(text));
  }
  const std::string text = MARVEK_TRY(lean_text(bookmarks));
  if (text.size() > kServersFileLimit) return fail(other("the bookmarks exceed 8 MiB"));
  MARVEK_TRY_VOID(save_config_file(profile, kServersFile, as_bytes(text)));
  // servers.json is already on disk here, so a failure is handed over and not returned; with a
  // null pointer it is dropped. On success the caller's value is left as it was.
  if (auto cached = save_caches(collect_caches(bookmarks), profile.dirs);
      !cached && cache_failure != nullptr) {
    *cache_failure = std::move(cached).error();
  }
  return {};
}

// Looks at plain JSON and not at records, so a null key is seen and an entry need not be a valid
// bookmark. One element that is not an object makes the answer false whatever the others hold:
// [{"icon": null}, 1] gives false.
bool servers_file_holds_metadata(const layout::Profile& profile) {
  auto bytes = read_limited(profile.config / kServersFile, kServersFileLimit);
  if (!bytes) return false;
  auto value = json::parse(as_text(*bytes));
  if (!value || !value->is_array()) return false;
  for (const json::Value& entry : *value) {
    if (!entry.is_object()) return false;
  }
  return std::any_of(value->begin(), value->end(), [](const json::Value& entry) {
    for (const char* key : {"cached_channels", "icon", "icon_checked_ms", "last_channel"}) {
      if (entry.contains(key)) return true;
    }
    return false;
  });
}

bool move_server_metadata(const layout::Profile& profile, layout::ProfileNotices& notices) {
  // The start-up load reads the same file later and reports what is wrong with it.
  auto bookmarks = read_servers(profile);
  if (!bookmarks) return true;

  ServerCaches caches = collect_caches(*bookmarks);
  ServerCaches existing = load_caches(profile.dirs);
  for (auto& [id, tree] : existing.channels) caches.channels.insert_or_assign(id, std::move(tree));
  for (auto& [id, icon] : existing.icons) caches.icons.insert_or_assign(id, std::move(icon));
  for (auto& [id, channel] : existing.last_channels)
    caches.last_channels.insert_or_assign(id, channel);

  constexpr std::string_view kKept =
      "servers.json keeps its channel trees, icons and last channels";
  // Must come before the rewrite: until this succeeds, servers.json may hold the only copy of the
  // data.
  if (auto saved = save_caches(std::move(caches), profile.dirs); !saved) {
    notices.warnings.push_back(
        fmt::format("{} for now: could not write {}.", kKept, saved.error().message()));
    return false;
  }
  auto text = lean_text(*bookmarks);
  // A failure to print and a failure to write end in the same warning. The caches are saved by
  // now, so a later try finds them and lets them win.
  auto saved = text ? save_config_file(profile, kServersFile, as_bytes(*text))
                    : Result<void, IoError>(fail(std::move(text).error()));
  if (!saved) {
    notices.warnings.push_back(
        fmt::format("{} for now: it could not be rewritten ({}).", kKept, saved.error().message()));
    return false;
  }
  notices.info.push_back(fmt::format(
      "The channel trees and server icons moved from servers.json to {}, the last channels to {}.",
      layout::display_path(profile.dirs.cache), layout::display_path(profile.dirs.state)));
  return true;
}

layout::ServerMetadataMove server_metadata_move() {
  return {servers_file_holds_metadata, move_server_metadata};
}

}  // namespace marvek::session::config
