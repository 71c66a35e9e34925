#pragma once

// Looking up users and channels in the connection's tables.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "session/connection/tables.hpp"

namespace marvek::session::connection {

const UserRecord* user_by_session(std::optional<std::uint32_t> session, const UserMap& users);

struct NoSessionGiven {
  friend bool operator==(NoSessionGiven, NoSessionGiven) = default;
};
struct SessionNotFound {
  std::uint32_t session = 0;
  friend bool operator==(SessionNotFound, SessionNotFound) = default;
};
using ClonedUser = std::variant<NoSessionGiven, SessionNotFound, UserRecord>;
ClonedUser clone_user(std::optional<std::uint32_t> session, const UserMap& users);

// (session, presence stamp).
std::optional<std::pair<std::uint32_t, std::uint64_t>> user_presence(
    std::optional<std::uint32_t> session, const UserMap& users);

// (whether the parent is given, known and not the channel itself; the parent id).
std::pair<bool, std::uint32_t> valid_parent(bool has_parent, std::uint32_t parent,
                                            const ChannelMap& channels, std::uint32_t channel_id);

}  // namespace marvek::session::connection
