#pragma once

// The parts of a server connection's state that the connection helpers read: the own session,
// the user and channel maps with their stamps, the capability list of a marvek server and the
// cached channel permissions. The connection task owns them; this is the least of them that the
// helpers need until the connection itself is built around them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/shared.hpp"

namespace marvek::session::connection {

// One user of the server as the client models it. The stamp is drawn again whenever the user's
// certificate hash changes, so an action aimed at the old presence is refused.
struct UserRecord {
  std::string name;                 // at most 512 bytes
  std::optional<std::string> hash;  // certificate hash; keys nicknames and per-user volumes
  std::uint64_t stamp = 0;
  SharedOptional<std::string> comment;      // at most 262,144 bytes
  std::optional<std::string> comment_hash;  // lower-case hex
  SharedOptional<Bytes> avatar;             // at most 1,048,576 bytes
  std::optional<std::string> avatar_hash;   // lower-case hex
  std::optional<std::uint32_t> registered_id;
  std::set<std::uint32_t> listening;  // at most 256 channels
  std::uint32_t session = 0;
  std::uint32_t channel = 0;
  bool muted = false;
  bool deafened = false;
  bool self_muted = false;
  bool self_deafened = false;
  bool suppressed = false;
  bool priority_speaker = false;
  bool recording = false;
  friend bool operator==(const UserRecord&, const UserRecord&) = default;
};

// One channel of the server. The stamp never changes: a replaced channel is a new record.
struct ChannelRecord {
  std::uint64_t stamp = 0;
  std::string name;                             // at most 512 bytes
  Shared<std::string> description;              // at most 262,144 bytes
  std::optional<std::string> description_hash;  // lower-case hex
  std::optional<std::uint32_t> parent;          // none only for channel 0
  std::set<std::uint32_t> links;                // at most 4,096
  std::uint32_t id = 0;
  std::int32_t position = 0;
  std::uint32_t max_users = 0;
  bool temporary = false;
  bool enter_restricted = false;
  bool can_enter = true;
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
