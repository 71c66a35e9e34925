/*
 * Small helpers shared by the event rules: they queue notices for the shell to pick up from the
 * client's list, and look up channels, the own user and shown names. The lookups return pointers
 * into the entry's containers, so a result must not be kept across a change to them.
 */
#include <algorithm>

#include "client/events/rules.hpp"
#include "client/names.hpp"

namespace marvek::client::client::rules {

void queue_notice(Client& client, ConnectionNotice::Kind kind, std::string_view server_id) {
  ConnectionNotice n;
  n.kind = kind;
  n.server_id = std::string(server_id);
  client.notices.push_back(std::move(n));
}

// Takes an optional so that a call returning a possible status can be passed straight in; no text
// queues nothing.
void queue_status(Client& client, std::optional<std::string> text) {
  if (!text) return;
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::StatusLine;
  n.text = std::move(*text);
  client.notices.push_back(std::move(n));
}

// Conversation ids are unique only within one server, so both the server and the id must match.
bool is_open(const Client& client, const ServerEntry& entry, std::int32_t conversation) {
  return client.selected_server == entry.id && client.selected_conversation == conversation;
}

const ConversationRecord* channel_conversation(const ServerEntry& entry, std::uint32_t channel) {
  const auto it = std::ranges::find_if(entry.conversations, [&](const ConversationRecord& c) {
    return c.target.kind == ConversationTarget::Kind::Channel && c.target.id == channel;
  });
  return it == entry.conversations.end() ? nullptr : &*it;
}

ConversationRecord* channel_conversation(ServerEntry& entry, std::uint32_t channel) {
  // The cast removes just the const added for this call; the entry itself was passed in mutable.
  return const_cast<ConversationRecord*>(
      channel_conversation(static_cast<const ServerEntry&>(entry), channel));
}

// Null before the own session is known, and also while its user record has not arrived.
const UserRecord* own_user(const ServerEntry& entry) {
  if (!entry.own_session) return nullptr;
  auto it = entry.users.find(*entry.own_session);
  return it == entry.users.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> own_channel(const ServerEntry& entry) {
  const auto* own = own_user(entry);
  return own ? std::optional{own->channel} : std::nullopt;
}

std::string shown_name(const Client& client, const UserRecord& user) {
  return names::nickname_or_name(user, client.nicknames);
}

}  // namespace marvek::client::client::rules
