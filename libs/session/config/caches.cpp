/*
 * Moves the per-server caches between the bookmarks and three JSON files. On the way out,
 * collect_caches gathers the maps from the bookmarks and save_caches prints and writes them; on
 * the way in, load_caches reads them and apply_caches lays them over the bookmarks. Reading turns
 * any failure into an empty map, while writing reports an error. The channel and icon texts are
 * cut down to the limit that load_map reads with, since a longer file would be dropped whole on
 * the next load.
 */
#include "session/config/caches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "base/files.hpp"
#include "session/config/server_records.hpp"

namespace marvek::session::config {

namespace {

template <class Map>
Map map_from_text(std::string_view text) {
  auto read = json::from_text<Map>(text);
  // The parse error is dropped, so callers cannot tell malformed text from an empty map.
  return read ? std::move(*read) : Map{};
}

template <class Map>
Map load_map(const std::filesystem::path& folder, std::string_view name) {
  auto bytes = files::read_limited(layout::join(folder, name), kCacheFileLimit);
  // A file of exactly kCacheFileLimit bytes is still read; one byte more and it counts as empty.
  if (!bytes) return Map{};
  return map_from_text<Map>(as_text(*bytes));
}

// Where the value begins in an entry's text `  "key": value`: past the key's closing quote and
// the ": " after it.
std::size_t value_start(std::string_view entry) {
  // The entry must contain a quoted key. The scan starts just after its opening quote.
  std::size_t i = entry.find('"') + 1;
  for (; i < entry.size() && entry[i] != '"'; ++i) {
    // An escaped character is skipped as a pair, so the quote in \" does not end the key.
    if (entry[i] == '\\') ++i;
  }
  // For `  "k": 1` the closing quote is at 4, and 4 + 3 = 7 is the position of the 1.
  return i + 3;
}

// Prints the map indented and, while the text is longer than `limit`, removes the entry that
// `measure` finds largest (the later key on a tie). Every entry is printed once: the text of a
// map is "{\n", its entries' texts joined by ",\n", and "\n}", so removing an entry only
// subtracts its length.
template <class Map, class Measure>
Result<std::string, JsonError> print_within(Map& map, std::size_t limit, Measure measure) {
  // `it` stays usable while other entries are erased, because std::map invalidates only the erased
  // iterator. The view from text() points into `printed` and must not outlive the entry or a move
  // of it.
  struct Entry {
    typename Map::iterator it;
    std::string printed;  // {"key": value}, indented
    std::size_t size = 0;
    bool removed = false;
    std::string_view text() const {
      // Cuts the "{\n" in front and the "\n}" behind, 2 + 2 = 4 characters. The entry's own
      // two-space indentation stays.
      return std::string_view(printed).substr(2, printed.size() - 4);
    }
  };
  std::vector<Entry> entries;
  entries.reserve(map.size());
  std::size_t sum = 0;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // An object with one entry gives that entry the same indentation as it has in the whole map,
    // so the pieces can be joined as they are.
    json::Value single = json::Value::object();
    json::append(single.get_ref<json::Object&>(), it->first, json::write(it->second));
    auto printed = json::print(single);
    // Nothing has been erased yet at this point, so a failure leaves the map as it was.
    if (!printed) return fail(std::move(printed).error());
    Entry& entry = entries.emplace_back(Entry{it, std::move(*printed)});
    entry.size = measure(it->second, entry.text());
    sum += entry.text().size();
  }
  std::size_t count = entries.size();
  // Three entries of 10 bytes give 4 + 30 + 2 * 2 = 38. The empty map is "{}", and handling it
  // apart also keeps count - 1 from wrapping around.
  const auto total = [&] { return count == 0 ? 2 : 4 + sum + 2 * (count - 1); };
  if (total() > limit) {
    // Indices are sorted instead of the entries, which must stay in key order for the output. No
    // two indices are equal, so the order is the same on every run.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest first; among equals the later key, which is the later entry.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (entries[a].size != entries[b].size) return entries[a].size > entries[b].size;
      return a > b;
    });
    // The bound on `i` ends the loop when the limit is below 2, where even "{}" is too long.
    for (std::size_t i = 0; i < order.size() && total() > limit; ++i) {
      Entry& entry = entries[order[i]];
      entry.removed = true;
      sum -= entry.text().size();
      --count;
    }
  }
  std::string out;
  out.reserve(total());
  out += count == 0 ? "{" : "{\n";
  bool first = true;
  for (Entry& entry : entries) {
    if (entry.removed) {
      // Erasing in the same pass that builds the text leaves the map holding exactly what was
      // printed.
      map.erase(entry.it);
      continue;
    }
    if (!first) out += ",\n";
    first = false;
    out += entry.text();
  }
  out += count == 0 ? "}" : "\n}";
  return out;
}

// Keeps the error's kind, so callers can still branch on it. The format is checked only at run
// time and must take two arguments, the folder and then the message.
IoError with_context(std::string_view format, const std::filesystem::path& folder,
                     const IoError& error) {
  return IoError(error.kind(), fmt::format(fmt::runtime(format), folder.native(), error.message()));
}

}  // namespace

// Walks the text once, tracking whether it is inside a string. `"a b": [\n  1\n]` counts 5 for the
// key, 1 for the colon and 3 for `[1]`, 9 in all. Only spaces and newlines are skipped, so a tab
// outside a string would be counted.
std::size_t compact_length(std::string_view indented) {
  std::size_t length = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < indented.size(); ++i) {
    const char c = indented[i];
    if (in_string) {
      ++length;
      // Counting the escape as a pair keeps the quote in \" from ending the string.
      if (c == '\\') {
        ++i;
        ++length;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\n') {
      ++length;
      in_string = c == '"';
    }
  }
  return length;
}

ServerCaches collect_caches(std::span<const ServerBookmark> bookmarks) {
  ServerCaches caches;
  for (const ServerBookmark& bookmark : bookmarks) {
    auto channels = clean_cached_channels(bookmark.cached_channels);
    // If two bookmarks share an id, the later one in the list replaces the earlier one's entry.
    if (!channels.empty()) caches.channels.insert_or_assign(bookmark.id, std::move(channels));
    // A check time is stored even without an icon, so a server that was asked and had none is
    // remembered.
    if (bookmark.icon || bookmark.icon_checked_ms != 0) {
      caches.icons.insert_or_assign(bookmark.id,
                                    CachedIcon{bookmark.icon, bookmark.icon_checked_ms});
    }
    if (bookmark.last_channel) {
      caches.last_channels.insert_or_assign(bookmark.id, *bookmark.last_channel);
    }
  }
  return caches;
}

void apply_caches(std::span<ServerBookmark> bookmarks, const ServerCaches& caches) {
  for (ServerBookmark& bookmark : bookmarks) {
    if (auto it = caches.channels.find(bookmark.id); it != caches.channels.end()) {
      bookmark.cached_channels = it->second;
    }
    // The entry replaces icon and time together, so one without an icon clears the bookmark's
    // icon.
    if (auto it = caches.icons.find(bookmark.id); it != caches.icons.end()) {
      bookmark.icon = it->second.icon;
      bookmark.icon_checked_ms = it->second.checked_ms;
    }
    if (auto it = caches.last_channels.find(bookmark.id); it != caches.last_channels.end()) {
      bookmark.last_channel = it->second;
    }
    // Runs for each bookmark, with or without a cache entry, because loaded text has not been
    // through clean_cached_channels. A single overlong name empties the whole tree here.
    const auto& channels = bookmark.cached_channels;
    if (channels.size() > kMaxCachedChannels ||
        std::any_of(channels.begin(), channels.end(), [](const CachedChannel& channel) {
          return channel.name.size() > kMaxChannelNameBytes;
        })) {
      bookmark.cached_channels.clear();
    }
  }
}

ChannelCache channels_from_text(std::string_view text) { return map_from_text<ChannelCache>(text); }
IconCache icons_from_text(std::string_view text) { return map_from_text<IconCache>(text); }
LastChannels last_channels_from_text(std::string_view text) {
  return map_from_text<LastChannels>(text);
}

ServerCaches load_caches(const layout::ProfileDirs& dirs) {
  ServerCaches caches;
  caches.channels = load_map<ChannelCache>(dirs.cache, kChannelsFile);
  caches.icons = load_map<IconCache>(dirs.cache, kIconsFile);
  caches.last_channels = load_map<LastChannels>(dirs.state, kLastChannelsFile);
  return caches;
}

Result<std::string, JsonError> channels_text(ChannelCache& channels, std::size_t limit) {
  return print_within(channels, limit,
                      [](const std::vector<CachedChannel>&, std::string_view text) {
                        // Measures the value alone, without indentation, so a long bookmark id
                        // does not make its tree go first.
                        return compact_length(text.substr(value_start(text)));
                      });
}

Result<std::string, JsonError> icons_text(IconCache& icons, std::size_t limit) {
  return print_within(icons, limit, [](const CachedIcon& icon, std::string_view) -> std::size_t {
    // An entry without an icon measures 0 and goes only after all those with icon text.
    return icon.icon ? icon.icon->rgba.size() : 0;
  });
}

Result<std::string, JsonError> last_channels_text(const LastChannels& last_channels) {
  return json::to_text(last_channels);
}

// Takes the caches by value because fitting the texts to the limit erases entries; the caller's
// maps stay complete.
Result<void, IoError> save_caches(ServerCaches caches, const layout::ProfileDirs& dirs) {
  constexpr std::string_view kCacheContext = "the channel and icon cache in {}: {}";
  constexpr std::string_view kLastContext = "the last channels in {}: {}";
  const auto unprintable = [](const JsonError& error) {
    return IoError(IoErrorKind::InvalidData, error.message());
  };

  Result<void, IoError> cache_status;
  // Both texts are made before either file is written, so an unprintable icon map leaves the
  // channel file untouched too.
  auto channels = channels_text(caches.channels);
  auto icons = icons_text(caches.icons);
  if (!channels) {
    cache_status = fail(unprintable(channels.error()));
  } else if (!icons) {
    cache_status = fail(unprintable(icons.error()));
  } else {
    cache_status = files::save_data_file(dirs.cache, kChannelsFile, as_bytes(*channels));
    if (cache_status)
      cache_status = files::save_data_file(dirs.cache, kIconsFile, as_bytes(*icons));
  }

  auto last = last_channels_text(caches.last_channels);
  Result<void, IoError> last_status =
      last ? files::save_data_file(dirs.state, kLastChannelsFile, as_bytes(*last))
           : Result<void, IoError>(fail(unprintable(last.error())));

  if (!cache_status) return fail(with_context(kCacheContext, dirs.cache, cache_status.error()));
  if (!last_status) return fail(with_context(kLastContext, dirs.state, last_status.error()));
  return {};
}

}  // namespace marvek::session::config
