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
  if (record == directs.end()) return std::nullopt;
  for (const auto& [session, user] : users) {
    if (user.registered_id && *user.registered_id == record->second.user_id) return user;
  }
  return std::nullopt;
}

}  // namespace marvek::session::connection
