#pragma once

// What each saved server learns from the server rather than from the user (its channel tree, its
// icon with the time it was last checked, the channel the user was last in), kept in three files
// of their own keyed by the bookmark's id: "channels.json" and "icons.json" in the cache folder,
// "last-channels.json" in the state folder. They are read best-effort: a file that is missing,
// too large or malformed in any place counts as empty, without a message.

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "core/servers.hpp"
#include "session/profile/layout.hpp"

namespace marvek::session::config {

using core::servers::CachedChannel;
using core::servers::ServerBookmark;
using core::servers::ServerIcon;

inline constexpr std::size_t kCacheFileLimit = 8'388'608;
inline constexpr std::string_view kChannelsFile = "channels.json";
inline constexpr std::string_view kIconsFile = "icons.json";
inline constexpr std::string_view kLastChannelsFile = "last-channels.json";

// A server's icon and when it was last looked for (milliseconds since the Unix epoch, 0 when
// never).
struct CachedIcon {
  std::optional<ServerIcon> icon;
  std::int64_t checked_ms = 0;
  friend bool operator==(const CachedIcon&, const CachedIcon&) = default;
};
BOOST_DESCRIBE_STRUCT(CachedIcon, (), (icon, checked_ms))

// Keyed by bookmark id, in byte order.
using ChannelCache = std::map<std::string, std::vector<CachedChannel>>;
using IconCache = std::map<std::string, CachedIcon>;
using LastChannels = std::map<std::string, std::uint32_t>;

struct ServerCaches {
  ChannelCache channels;
  IconCache icons;
  LastChannels last_channels;
  friend bool operator==(const ServerCaches&, const ServerCaches&) = default;
};

// The caches of the saved servers, in list order: each non-empty channel tree cleaned (names over
// 512 bytes dropped, at most 4,096 kept), each icon or non-zero check time, each last channel.
ServerCaches collect_caches(std::span<const ServerBookmark> bookmarks);

// Gives each bookmark what the caches hold under its id (a bookmark without an entry keeps its
// own), then empties every channel tree that is too large or holds a name that is too long.
void apply_caches(std::span<ServerBookmark> bookmarks, const ServerCaches& caches);

// The three files, each independently; never fails.
ServerCaches load_caches(const layout::ProfileDirs& dirs);

// Writes "channels.json", then (only if that succeeded) "icons.json", into the cache folder, and
// "last-channels.json" into the state folder whatever happened before. An unchanged file is not
// rewritten and an empty map creates no file. The channel and icon maps lose entries until their
// text fits the 8 MiB limit. Returns the first error.
Result<void, IoError> save_caches(ServerCaches caches, const layout::ProfileDirs& dirs);

// The readers of the file texts: the map, or an empty map when anything in the text is wrong.
ChannelCache channels_from_text(std::string_view text);
IconCache icons_from_text(std::string_view text);
LastChannels last_channels_from_text(std::string_view text);

// The written forms. While the text would be longer than `limit`, the entry with the largest
// channel tree (the longest compact text) or the longest icon text is removed from the map, the
// later key on a tie; an empty map always fits.
Result<std::string, JsonError> channels_text(ChannelCache& channels,
                                             std::size_t limit = kCacheFileLimit);
Result<std::string, JsonError> icons_text(IconCache& icons, std::size_t limit = kCacheFileLimit);
Result<std::string, JsonError> last_channels_text(const LastChannels& last_channels);

// The length that the indented JSON text would have when printed compactly: everything but the
// white space outside strings.
std::size_t compact_length(std::string_view indented);

}  // namespace marvek::session::config
