#pragma once

// The parts of a server connection's state that the connection helpers read: the own session,
// the user and channel maps with their stamps, the capability list of a marvek server and the
// cached channel permissions. The connection task owns them; this is the least of them that the
// helpers need until the connection itself is built around them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marvek::session::connection {

// One user of the server as the client models it. The stamp changes whenever the user's
// presence is replaced (a new record, a new certificate).
struct UserRecord {
  std::string name;
  std::optional<std::string> key;  // keys nicknames and per-user volumes
  std::uint64_t stamp = 0;
  friend bool operator==(const UserRecord&, const UserRecord&) = default;
};

// One channel as far as the helpers look at it: the stamp changes when the channel is replaced.
struct ChannelRecord {
  std::uint64_t stamp = 0;
  friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};

using UserMap = std::map<std::uint32_t, UserRecord>;        // by session
using ChannelMap = std::map<std::uint32_t, ChannelRecord>;  // by channel id
// The server Hello's tokens that this client knows; none on a plain Mumble server.
using CapabilityList = std::vector<std::string>;

// What an action needs on a channel, for the cached-permission test.
struct PermissionRequest {
  std::uint32_t channel_id = 0;
  std::uint32_t permissions = 0;  // Mumble permission bits, all needed
  friend bool operator==(const PermissionRequest&, const PermissionRequest&) = default;
};

struct ConnectionTables {
  std::optional<std::uint32_t> own_session;
  UserMap users;
  ChannelMap channels;
  std::optional<CapabilityList> capabilities;
  // The permissions the server last reported per channel (PermissionQuery).
  std::map<std::uint32_t, std::uint32_t> permissions;
};

// True when the cached permissions of the request's channel grant all it needs, and also when
// nothing is cached for that channel: the server is the judge, and the cache only spares a
// request that would surely be refused.
bool action_permitted(const ConnectionTables& tables, const PermissionRequest& request);

}  // namespace marvek::session::connection
