#pragma once

// The server connection's record of one channel, as far as the checks of voice intents read it.
// The connection will hold the rest of the channel's state here.

#include <cstdint>
#include <map>

namespace marvek::session::connection {

inline constexpr std::size_t kMaxChannels = 4096;

struct ConnectionChannel {
  // Changes whenever the server changes the channel, so that a request built against an older
  // view of it can be told apart.
  std::uint64_t stamp = 0;
  friend bool operator==(const ConnectionChannel&, const ConnectionChannel&) = default;
};

// By channel id.
using ChannelMap = std::map<std::uint32_t, ConnectionChannel>;

}  // namespace marvek::session::connection
