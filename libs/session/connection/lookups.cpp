/*
 * Answers questions about users and channels from the maps passed in, without changing them;
 * clone_user and user_presence both build on user_by_session.
 */
#include "session/connection/lookups.hpp"

namespace marvek::session::connection {

// The pointer leads into the map itself, so it holds only until that entry is erased.
const UserRecord* user_by_session(std::optional<std::uint32_t> session, const UserMap& users) {
  if (!session) return nullptr;
  const auto it = users.find(*session);
  return it == users.end() ? nullptr : &it->second;
}

ClonedUser clone_user(std::optional<std::uint32_t> session, const UserMap& users) {
  if (!session) return NoSessionGiven{};
  const UserRecord* user = user_by_session(session, users);
  if (!user) return SessionNotFound{*session};
  return *user;
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> user_presence(
    std::optional<std::uint32_t> session, const UserMap& users) {
  const UserRecord* user = user_by_session(session, users);
  if (!user) return std::nullopt;
  // A user was found, so session must hold a value here.
  return std::pair{*session, user->stamp};
}

std::pair<bool, std::uint32_t> valid_parent(bool has_parent, std::uint32_t parent,
                                            const ChannelMap& channels, std::uint32_t channel_id) {
  // The id comes back even when refused: parent 5 for channel 5 gives {false, 5}.
  return {has_parent && parent != channel_id && channels.contains(parent), parent};
}

}  // namespace marvek::session::connection
