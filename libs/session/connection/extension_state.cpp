#include "session/connection/extension_state.hpp"

#include <algorithm>

namespace marvek::session::connection {

std::optional<ConversationId> conversation_id_of(ByteView bytes) noexcept {
  if (bytes.size() != 16) return std::nullopt;
  ConversationId id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

proto::Direct clone_direct_entry(const proto::Direct& entry) { return entry; }

std::optional<UserRecord> find_direct_peer(const DirectConversations& directs, const UserMap& users,
                                           const ConversationId& conversation) {
  const auto record = directs.find(conversation);
  // Account 0 is the proto3 default of a record that names nobody (one made for a carried send
  // before the list came), not the SuperUser's account.
  if (record == directs.end() || record->second.user_id == 0) return std::nullopt;
  for (const auto& [session, user] : users) {
    if (user.registered_id && *user.registered_id == record->second.user_id) return user;
  }
  return std::nullopt;
}

}  // namespace marvek::session::connection
