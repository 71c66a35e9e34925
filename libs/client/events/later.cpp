// The steps of other parts of the model that the event rules call. Each does the least its
// callers need until its own part replaces it.

#include <algorithm>

#include "client/conversation/conversation.hpp"
#include "client/events/dispatch.hpp"

namespace marvek::client::client {

void join_pending_channel_path(Client& client, std::size_t row) {
  client.servers[row].pending_channel_path.clear();
}

std::int32_t adopt_server_direct_conversation(ServerEntry& entry, const ConversationId& id,
                                              std::string_view name,
                                              const std::optional<UserRecord>& user) {
  auto it = std::ranges::find(entry.conversations, std::optional{id},
                              &ConversationRecord::server_conversation_id);
  if (it != entry.conversations.end()) {
    if (user) it->peer = user;
    return it->id;
  }
  std::int32_t conversation = -1;
  while (entry.find_conversation(conversation) != nullptr) --conversation;
  auto c = conversation::new_direct(name, ConversationTarget::server(id), "", conversation);
  c.server_conversation_id = id;
  c.peer = user;
  entry.conversations.push_back(std::move(c));
  return conversation;
}

std::optional<std::int32_t> open_local_direct_conversation(Client& client, std::size_t row,
                                                           std::uint32_t session) {
  auto& entry = client.servers[row];
  auto it = entry.users.find(session);
  if (it == entry.users.end()) return std::nullopt;
  const UserRecord user = it->second;
  return find_or_create_direct_conversation(entry, user, user.name);
}

void request_channel_description(Client&, std::size_t) {}

void open_end_to_end_conversation(Client&, std::size_t, const ConversationId&, bool,
                                  std::uint64_t) {}

void refresh_user_info(Client&, std::size_t, bool) {}

void withdraw_preview(Client&) {}

}  // namespace marvek::client::client
