/*
 * Moves a server entry into the connecting or the disconnected state and keeps the runtime, the
 * entry and the client-wide maps and lists in step. Connecting asks the runtime first and resets
 * the entry once a generation number comes back; that number is stored in the entry and ties later
 * work to this connection. Disconnecting tells the runtime, clears the session state and then
 * looks for another server to carry voice. Both end by refreshing the preview context, after the
 * voice list has its final content.
 */
#include "client/actions/connect.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "client/chat/sending.hpp"
#include "client/client/helpers.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/native/handle.hpp"
#include "client/voice/voice.hpp"

namespace marvek::client::client {

namespace {

using Connection = ServerEntry::Connection;

native::ServerConnectRequest connect_request(const ServerEntry& entry) {
  const auto& b = entry.bookmark;
  native::ServerConnectRequest request;
  request.server_id = entry.id;
  request.host = b.host;
  request.port = b.port;
  request.user_name = b.username;
  request.certificate_sha256 = b.certificate_sha256;
  request.tokens = b.tokens;
  request.last_channel = b.last_channel;
  return request;
}

// The given id is skipped even when it is listed: with a voice list of A and B and the id B, the
// answer depends on A alone.
bool other_server_active(const Client& client, std::string_view id) {
  return std::ranges::any_of(client.voice_list, [&](const std::string& listed) {
    return listed != id && is_active_voice_server(client, listed);
  });
}

// The open conversation's server when it is another connected one, else the first other
// server that is not disconnected.
std::optional<std::string> voice_fallback(const Client& client, std::string_view id) {
  if (const auto open = open_conversation_position(client)) {
    const auto& entry = client.servers[open->first];
    if (entry.id != id && entry.connection != Connection::Disconnected) return entry.id;
  }
  for (const auto& entry : client.servers) {
    // A server that is still connecting qualifies too, as the test is against Disconnected alone.
    if (entry.id != id && entry.connection != Connection::Disconnected) return entry.id;
  }
  return std::nullopt;
}

}  // namespace

void reset_connection_caches(ServerEntry& entry) {
  entry.permission_requests.clear();
  // Both belong to one session: the next one's server sends its own.
  entry.channel_permissions.clear();
  entry.context_actions.clear();
  entry.acl.reset();
  entry.acl_reply.reset();
  entry.acl_check.reset();
  entry.user_names.clear();
  entry.user_name_queries.clear();
  entry.user_name_budget = kUserNameBudget;
}

void connect_server_entry(Client& client, std::size_t row, std::optional<SecretBytes> password,
                          bool self_deaf) {
  if (row >= client.servers.size() || !client.handle) return;
  const auto id = client.servers[row].id;
  // Both branches work with a clone because the argument is moved into the runtime call below,
  // while the map must keep its own copy for a later connect without a password.
  if (password) {
    client.passwords.insert_or_assign(id, password->clone());
  } else if (auto it = client.passwords.find(id); it != client.passwords.end()) {
    password = it->second.clone();
  }
  auto generation = client.handle->connect_server(connect_request(client.servers[row]),
                                                  std::move(password), self_deaf);
  // Leaving here keeps the users, channels and voice of a connection that is still up, since their
  // reset starts further down.
  if (!generation) {
    set_server_status(client.servers[row], generation.error().message());
    return;
  }
  client.channel_cache.erase(id);
  if (client.user_details_target && client.user_details_target->server_id == id) {
    client.user_details_target.reset();
  }
  auto& entry = client.servers[row];
  end_own_target_items(entry, client.notices);
  // disconnect_server clears these same fields itself, so an entry that went through it has
  // nothing left to drop here.
  if (entry.connection != Connection::Disconnected) {
    // The connection this one replaces: its session numbers mean other people on the next.
    entry.own_session.reset();
    entry.users.clear();
    entry.user_statistics.clear();
    entry.marked_sessions.clear();
    for (auto& conv : entry.conversations) conv.typing.clear();
  }
  reset_connection_caches(entry);
  // Only the new session's channel states count when it synchronises; the conversations and
  // cached channels of the old ones stay on show until then.
  entry.channel_ids.clear();
  entry.server_config.reset();
  // Work started for an earlier connection carries another number and so fails the comparisons
  // made against this one, for example in target_user.
  entry.generation = *generation;
  entry.self_mute = true;
  entry.self_deaf = self_deaf;
  entry.connection = Connection::Connecting;
  entry.opus_support = 2;
  entry.encryption_status = 0;
  entry.certificate_confirmation.reset();
  // A back-off of an earlier connection is no longer pending.
  entry.reconnect_text.reset();
  clear_server_status(entry);
  entry.received_calls.clear();
  drop_server_plugin_data(client, id);
  // Voice moves here only when no other listed server is active: a list of A stays as it is while
  // A is active, and becomes just this server when A is not.
  if (!other_server_active(client, id)) client.voice_list = {id};
  refresh_preview_context(client, client.now_ms);
}

void disconnect_server(Client& client, std::size_t row) {
  if (row >= client.servers.size()) return;
  forget_server_requests(client, row);
  const auto id = client.servers[row].id;
  drop_server_plugin_data(client, id);
  if (client.handle) client.handle->disconnect_server(id);
  auto& entry = client.servers[row];
  end_own_target_items(entry, client.notices);
  // Tests the connection state from before the teardown, so it has to stay above the assignment of
  // Disconnected.
  if (entry.connection == Connection::Connected && !entry.self_deaf && client.handle) {
    client.handle->send_media_control(1);
  }
  client.passwords.erase(id);
  if (auto unsent = take_unsent_note(entry)) set_server_status(entry, *unsent);
  chat::drop_pending_send(client, id);

  entry.connection = Connection::Disconnected;
  entry.reconnect_text.reset();
  entry.encryption_status = 0;
  entry.own_session.reset();
  entry.capabilities.clear();
  entry.policy.reset();
  for (auto& conv : entry.conversations) conv.typing.clear();
  entry.history_recovery.clear();
  // The exchange reads the flag and lowers it in one step. When it was not set, the rows stay on
  // show after the disconnect.
  if (std::exchange(entry.history, false)) {
    // Those rows came from the server's history.
    for (auto& conv : entry.conversations) {
      conv.rows.clear();
      conv.history_end_reached = false;
    }
  }
  entry.users.clear();
  entry.user_statistics.clear();
  entry.received_calls.clear();
  entry.marked_sessions.clear();
  entry.statistics.tcp_forced.reset();
  entry.voice_status = "Audio disconnected";
  if (client.last_location && client.last_location->first == id) client.last_location.reset();

  auto& voice = client.voice_list;
  // Disconnecting B turns a list of A and B into A with no search for a fallback, and leaves a
  // list of A alone untouched. A list of just B becomes empty, as does one that was empty before,
  // and then the fallback is asked for; if there is none, the list stays empty.
  if (voice.empty() || std::ranges::find(voice, id) != voice.end()) {
    std::erase(voice, id);
    if (voice.empty()) {
      if (auto fallback = voice_fallback(client, id)) voice = {*fallback};
    }
  }
  refresh_preview_context(client, client.now_ms);
}

}  // namespace marvek::client::client
