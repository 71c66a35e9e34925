/*
 * Opens direct conversations, the details of a user and a remembered channel path, by changing the
 * client's state and queueing notices for what should be shown. A direct conversation is held on
 * the server when both sides have an account and the server supports it: a known one is adopted at
 * once, an unknown one is requested and noted as pending. In other cases, or when the request
 * can't be sent, a local one is found or created. The `row` arguments index the server list
 * directly, so callers must pass a valid row.
 */
#include "client/direct/direct.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>

#include "client/actions/server.hpp"
#include "client/client.hpp"
#include "client/client/status.hpp"
#include "client/conversation/conversation.hpp"
#include "client/events/dispatch.hpp"
#include "client/native/handle.hpp"
#include "client/settings.hpp"

namespace marvek::client::client {

namespace {

using Connection = ServerEntry::Connection;
using Kind = ConversationTarget::Kind;

// One counter serves all servers, so a request id alone identifies a pending open. Relaxed
// ordering is enough because only the uniqueness of the number matters, not the order of other
// memory accesses.
std::atomic<std::uint64_t> g_request_ids{1};

// Accepts exactly 40 hex digits in either case; a missing hash is refused as well.
bool is_comment_hash(const std::optional<std::string>& hash) {
  return hash && hash->size() == 40 && std::ranges::all_of(*hash, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Names the conversation by id and not by its place in the list, so the notice stays right if the
// list changes before it is handled.
void queue_open(Client& client, std::string_view server_id, std::int32_t conversation) {
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::OpenConversation;
  n.server_id = std::string(server_id);
  n.conversation = conversation;
  client.notices.push_back(std::move(n));
}

// Any account id counts here, even 0, whereas start_direct_conversation treats a peer's 0 as no
// account.
bool own_user_registered(const ServerEntry& entry) {
  if (!entry.own_session) return false;
  auto it = entry.users.find(*entry.own_session);
  return it != entry.users.end() && it->second.registered_id.has_value();
}

}  // namespace

std::uint64_t next_request_id() noexcept {
  return g_request_ids.fetch_add(1, std::memory_order_relaxed);
}

std::string shown_name(const Client& client, const UserRecord& user) {
  if (auto nickname = settings::nickname_for(client.nicknames, user.hash)) return *nickname;
  return user.name;
}

// The first value is true only when a local conversation was opened, and then the second is its
// id. The pair of false and none covers the user's own session, an unknown session and the server
// path, where the opening is queued as a notice or waits for the answer.
std::pair<bool, std::optional<std::int32_t>> start_direct_conversation(Client& client,
                                                                       std::size_t row,
                                                                       std::uint32_t session) {
  auto& entry = client.servers[row];
  if (entry.own_session == session) return {false, std::nullopt};
  auto found = entry.users.find(session);
  if (found == entry.users.end()) return {false, std::nullopt};
  // A copy, so the record does not depend on the user map while the client and the entry are
  // handed on to be changed.
  const UserRecord user = found->second;
  const bool server_path = user.registered_id.value_or(0) != 0 && entry.history &&
                           has_capability(entry, "history/1") && own_user_registered(entry);
  if (server_path) {
    const auto name = shown_name(client, user);
    if (auto id = find_server_direct_conversation(entry, *user.registered_id)) {
      const auto conversation = adopt_server_direct_conversation(entry, *id, name, user);
      queue_open(client, entry.id, conversation);
      return {false, std::nullopt};
    }
    const auto request = next_request_id();
    if (client.handle &&
        client.handle->send_client_command(
            entry.id, native::client_command::OpenDirect{request, *user.registered_id})) {
      // Makes room before the insertion: a full map loses its first element, so the size never
      // passes kMaxPendingOpens afterwards.
      while (client.pending_opens.size() > kMaxPendingOpens - 1) {
        client.pending_opens.erase(client.pending_opens.begin());
      }
      // Noted only once the request has gone out, so a failed send leaves no pending entry behind.
      // The server is remembered by id and generation because its row may change.
      client.pending_opens.insert_or_assign(
          request, PendingOpen{entry.id, entry.generation, user.session, true});
      return {false, std::nullopt};
    }
    // A refused request falls back to the local conversation: the click always opens one.
  }
  return {true, open_local_direct_conversation(client, row, user)};
}

std::int32_t open_local_direct_conversation(Client& client, std::size_t row,
                                            const UserRecord& user) {
  return find_or_create_direct_conversation(client.servers[row], user, shown_name(client, user));
}

std::optional<std::int32_t> open_local_direct_conversation(Client& client, std::size_t row,
                                                           std::uint32_t session) {
  const auto& users = client.servers[row].users;
  auto it = users.find(session);
  if (it == users.end()) return std::nullopt;
  const UserRecord user = it->second;
  return open_local_direct_conversation(client, row, user);
}

std::optional<ConversationId> find_server_direct_conversation(const ServerEntry& entry,
                                                              std::uint32_t registered_id) {
  // 0 stands for no account and must not match a conversation whose peer id is also 0.
  if (registered_id == 0) return std::nullopt;
  for (const auto& [id, summary] : entry.direct_conversations) {
    if (summary.peer_id == registered_id) return id;
  }
  return std::nullopt;
}

// Answers the conversation's id rather than its position: every caller goes on by id.
std::int32_t adopt_server_direct_conversation(ServerEntry& entry, const ConversationId& id,
                                              std::string_view name,
                                              const std::optional<UserRecord>& user) {
  const auto key = conversation_key(id);
  // Stays empty when the entry does not know the server conversation, and that emptiness also
  // replaces the info of a record adopted below.
  const auto info = [&]() -> std::optional<ConversationInfo> {
    auto it = entry.server_conversations.find(id);
    if (it == entry.server_conversations.end()) return std::nullopt;
    return it->second;
  }();
  // Either match is enough, so a record that has the key but not yet the server id is taken up
  // instead of being doubled.
  auto it = std::ranges::find_if(entry.conversations, [&](const ConversationRecord& c) {
    return c.server_conversation_id == id || c.key == key;
  });
  if (it != entry.conversations.end()) {
    it->server_conversation_id = id;
    it->info = info;
    it->target = ConversationTarget::server(id);
    // Without a user the peer already stored is kept. The title and key of an existing record are
    // not touched either; `name` serves only a new one.
    if (user) it->peer = user;
    return it->id;
  }
  const std::int32_t conversation = conversation::free_direct_id(entry.conversations);
  auto c = conversation::new_direct(name, ConversationTarget::server(id), key, conversation);
  c.server_conversation_id = id;
  c.info = info;
  c.peer = user;
  entry.conversations.push_back(std::move(c));
  return conversation;
}

void open_user_details(Client& client, std::size_t row, std::uint32_t session,
                       const std::optional<std::string>& shown_comment) {
  const auto& entry = client.servers[row];
  if (entry.connection != Connection::Connected) return;
  auto found = entry.users.find(session);
  if (found == entry.users.end()) return;
  const auto& user = found->second;
  // The same user on the same connection with an unchanged stamp keeps the existing target and is
  // only refreshed. A different generation or stamp falls through and builds a new one.
  if (const auto& t = client.user_details_target;
      t && t->server_id == entry.id && t->generation == entry.generation && t->session == session &&
      t->authority == user.stamp) {
    refresh_user_info(client, false);
    return;
  }
  // Compares the comment the caller is showing with the one on record; a difference turns the
  // refresh flag on.
  const bool current = user.comment == shown_comment;
  UserDetailsTarget target;
  target.server_id = entry.id;
  target.session = session;
  target.comment_hash = is_comment_hash(user.comment_hash) ? user.comment_hash : std::nullopt;
  target.generation = entry.generation;
  target.authority = user.stamp;
  // The refresh receives only the client and a flag, so the new target has to be in place before
  // the call.
  client.user_details_target = std::move(target);
  refresh_user_info(client, !current);
}

void join_pending_channel_path(Client& client, std::size_t row) {
  auto& entry = client.servers[row];
  // Emptied before anything is looked up, so a path is tried once, even when one of its channels
  // is not found.
  const auto path = std::exchange(entry.pending_channel_path, {});
  if (path.empty()) return;
  std::uint32_t current = 0;
  const ConversationRecord* found = nullptr;
  // Each name is searched for only below the channel found before it, starting under channel 0.
  // For Games/Chess, a "Games" with parent 0 and id 5 leads to a "Chess" with parent 5, and a
  // "Chess" elsewhere does not match.
  for (const auto& name : path) {
    found = nullptr;
    for (const auto& conv : entry.conversations) {
      if (conv.target.kind == Kind::Channel && conv.parent == current && conv.title == name) {
        found = &conv;
        break;
      }
    }
    // One missing step ends the walk: the status names the whole path, and no channel is joined,
    // not even the part that was found.
    if (found == nullptr) {
      set_server_status(entry, fmt::format("Channel /{} was not found.", fmt::join(path, "/")));
      return;
    }
    current = found->target.id;
  }
  // The path was not empty and each step was found, so the pointer is set here.
  const auto conversation = found->id;
  // The result of the send is ignored and a missing handle is accepted; the conversation is opened
  // either way.
  if (client.handle) {
    (void)client.handle->send_client_command(entry.id,
                                             native::client_command::JoinChannel{current});
  }
  queue_open(client, entry.id, conversation);
}

}  // namespace marvek::client::client
