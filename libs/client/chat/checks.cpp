/*
 * Answers permission and lookup questions about one server entry from state already held in it.
 * The edit, delete and move checks rest on shared lookups, chiefly the own user's registered id
 * and the channel's permission mask, so a change to either reaches several of them. Two functions
 * do more than read: the move sends a command once its check passes, and the query check records
 * each attempt it grants.
 */
#include "client/chat/checks.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/client/status.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"

namespace marvek::client::chat {

namespace {

using Kind = client::ConversationTarget::Kind;

using client::rules::own_user;

// An unknown mask counts as not held. A `bit` with several bits set would pass on any one of them,
// so callers give a single bit.
bool holds(const ServerEntry& entry, std::uint32_t channel, std::uint32_t bit) {
  const auto mask = channel_mask(entry, channel);
  return mask && (*mask & bit) != 0;
}

// The author id also identifies an own row that lacks the flag; two absent ids never count as a
// match.
bool own_row(const ServerEntry& entry, const timeline::MessageRow& row) {
  const auto own = own_registered_id(entry);
  return row.own || (row.author_id && own && *row.author_id == *own);
}

// A chat message the server has numbered and no own request still waits on.
bool settled_chat_row(const timeline::MessageRow& row) {
  return row.kind == timeline::kChatKind && !row.pending_request && row.message_id.has_value();
}

}  // namespace

std::optional<client::ConversationId> message_history_ref(const ServerEntry& entry,
                                                          const ConversationRecord& conv) {
  // A conversation addressed to a session is excluded even when it carries a server conversation
  // id.
  const bool available = !entry.e2ee && entry.connection == ServerEntry::Connection::Connected &&
                         entry.history && client::has_capability(entry, "history/1") &&
                         conv.server_conversation_id && conv.target.kind != Kind::User;
  return available ? conv.server_conversation_id : std::nullopt;
}

bool can_edit_message(const ServerEntry& entry, const ConversationRecord& conv,
                      const timeline::MessageRow& row) {
  return own_registered_id(entry) && message_history_ref(entry, conv) && own_row(entry, row) &&
         settled_chat_row(row) && !row.offer;
}

// Both ways to delete need server history and a settled row. The moderator way does not ask for an
// own registered id, unlike the own-message way.
bool can_delete_message(const ServerEntry& entry, const ConversationRecord& conv,
                        const timeline::MessageRow& row) {
  if (!message_history_ref(entry, conv) || !settled_chat_row(row)) return false;
  if (own_registered_id(entry) && own_row(entry, row)) return true;
  return can_moderate_channel(entry, conv);
}

bool can_moderate_channel(const ServerEntry& entry, const ConversationRecord& conv) {
  return conv.target.kind == Kind::Channel && entry.policy && entry.policy->moderators_delete &&
         holds(entry, conv.target.id, kWriteAcl);
}

std::optional<std::uint32_t> channel_mask(const ServerEntry& entry, std::uint32_t channel) {
  if (auto it = entry.channel_permissions.find(channel); it != entry.channel_permissions.end()) {
    return it->second;
  }
  // An empty optional also differs from 0, so an unregistered or absent own user gets no answer
  // here; only a registered id of exactly 0 goes on to the root channel.
  if (own_registered_id(entry) != 0u) return std::nullopt;
  auto root = entry.channel_permissions.find(0);
  if (root == entry.channel_permissions.end()) return std::nullopt;
  return root->second;
}

bool has_channel_permission(const ServerEntry& entry, std::uint32_t channel, std::uint32_t bits) {
  const auto mask = channel_mask(entry, channel);
  // Clears the held bits from the wanted ones and needs nothing left: with mask 0x208, wanting
  // 0x200 leaves 0, while wanting 0x201 leaves 0x001 and fails.
  return mask && (bits & ~*mask) == 0;
}

bool has_channel_permission_or_unknown(const ServerEntry& entry, std::uint32_t channel,
                                       std::uint32_t bits) {
  const auto mask = channel_mask(entry, channel);
  return !mask || (bits & ~*mask) == 0;
}

// The permission is needed in both the channel the user leaves and the one they enter. Oneself, an
// absent session and a user already in the channel are refused first.
bool can_move_user(const ServerEntry& entry, std::uint32_t session, std::uint32_t channel) {
  if (entry.own_session == session) return false;
  auto it = entry.users.find(session);
  if (it == entry.users.end() || it->second.channel == channel) return false;
  return holds(entry, it->second.channel, kMovePermission) &&
         holds(entry, channel, kMovePermission);
}

std::optional<std::string> move_user(Client& c, std::size_t server, std::uint32_t session,
                                     std::uint32_t channel) {
  if (server >= c.servers.size()) return "Unknown server.";
  const auto& entry = c.servers[server];
  if (!can_move_user(entry, session, channel)) return "You may not move them there.";
  if (!c.handle) return native::DeliveryError::busy().message();
  auto sent =
      c.handle->send_client_command(entry.id, native::client_command::MoveUser{session, channel});
  if (!sent) return sent.error().message();
  return std::nullopt;
}

std::optional<std::uint32_t> own_registered_id(const ServerEntry& entry) {
  const auto* own = own_user(entry);
  return own ? own->registered_id : std::nullopt;
}

std::optional<std::uint32_t> own_channel(const ServerEntry& entry) {
  const auto* own = own_user(entry);
  return own ? std::optional{own->channel} : std::nullopt;
}

const client::UserRecord* find_user_by_registered_id(const ServerEntry& entry,
                                                     std::uint32_t registered_id) {
  // Users may carry a registered id of 0, so without this guard a search for 0 could return one of
  // them.
  if (registered_id == 0) return nullptr;
  for (const auto& [session, user] : entry.users) {
    if (user.registered_id == registered_id) return &user;
  }
  return nullptr;
}

// With a new version, calls at 0, 1,000, 2,500 and 10,000 ms answer true, false, true, false: the
// second is too early and the fourth exceeds the two attempts.
bool should_query_channel_permissions(ServerEntry& entry, std::uint32_t channel,
                                      std::uint64_t now) {
  if (entry.connection != ServerEntry::Connection::Connected) return false;
  if (entry.channel_permissions.contains(channel)) return false;
  const auto* conv = client::rules::channel_conversation(std::as_const(entry), channel);
  if (conv == nullptr || conv->description_version == 0) return false;
  const std::uint64_t version = conv->description_version;
  auto [it, added] = entry.permission_requests.try_emplace(channel);
  auto& query = it->second;
  // A fresh or outdated record restarts with no attempts and no waiting time, so a new version may
  // be asked for at once.
  if (added || query.version != version) {
    query = {version, 0, 0};
  } else if (query.attempts >= kPermissionQueryAttempts || now < query.next_ms) {
    return false;
  }
  ++query.attempts;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping; a wrapped sum would be a small time and permit the next query
  // immediately.
  query.next_ms = now > kMax - kPermissionQuerySpacingMs ? kMax : now + kPermissionQuerySpacingMs;
  return true;
}

std::optional<std::pair<std::string, std::string>> history_address(
    const ServerEntry& entry, const ConversationRecord& conversation) {
  auto key = client::storage_server_key(entry);
  if (!key) return std::nullopt;
  return std::pair{std::move(*key), conversation.key};
}

}  // namespace marvek::client::chat
