/*
 * Builds the client model from bookmarks and settings and carries out the user's actions on its
 * servers, conversations, certificates and user details. Actions address a server by its row in
 * the server list and talk to the runtime through an optional handle, which most of them test
 * before use. Requests for a description or a comment carry the entry's generation and the version
 * of what was asked about, and are marked as requested once the send succeeds, which prevents
 * repeats. Opening a conversation selects it first, because the permission and description
 * requests that follow look up the open conversation themselves.
 */
#include "client/actions/server.hpp"

#include <algorithm>
#include <utility>

#include "client/actions/connect.hpp"
#include "client/actions/model_settings.hpp"
#include "client/chat/history.hpp"
#include "client/chat/requests.hpp"
#include "client/client/helpers.hpp"
#include "client/client/status.hpp"
#include "client/client/update.hpp"
#include "client/events/dispatch.hpp"
#include "client/native/handle.hpp"
#include "client/timeline/timeline.hpp"
#include "client/voice/voice.hpp"
#include "core/hex.hpp"

namespace marvek::client::client {

namespace {

using Connection = ServerEntry::Connection;
using Kind = ConversationTarget::Kind;

// The render jobs' targets: the entry's own target (its welcome text) and a channel description.
constexpr std::uint32_t kOwnTarget = 0;
// refresh_user_info passes a plain 2 in the same position for a user's comment, so a new target
// needs a different number.
constexpr std::uint32_t kDescriptionTarget = 1;

bool is_hex_of_length(std::string_view text, std::size_t length) {
  return text.size() == length && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Gives an index and not a reference, so that open_conversation can look the record up again after
// calls that receive the whole client.
std::optional<std::size_t> conversation_position(const ServerEntry& entry,
                                                 std::int32_t conversation) {
  auto it = std::ranges::find(entry.conversations, conversation, &ConversationRecord::id);
  if (it == entry.conversations.end()) return std::nullopt;
  return static_cast<std::size_t>(it - entry.conversations.begin());
}

// Generation, own session and own authority come from capture_send_metadata; the caller adds the
// records its request depends on. A description request passes no users and one channel with its
// version, a comment request one user with its stamp and no channels.
native::PluginMetadata metadata_for(const ServerEntry& entry,
                                    std::vector<native::ReceiverAuthority> users,
                                    std::vector<native::ReceiverAuthority> channels) {
  const auto m = capture_send_metadata(entry, {}, {});
  native::PluginMetadata metadata;
  metadata.generation = m.generation;
  metadata.own_session = m.own_session;
  metadata.own_authority = m.own_authority;
  metadata.receivers = std::move(users);
  metadata.channel_receivers = std::move(channels);
  return metadata;
}

// The user the target names, while its connection and record are still the ones it was
// opened for.
const UserRecord* target_user(const Client& client, const UserDetailsTarget& target) {
  // The session number alone is not enough: the generation must match, the server must be
  // connected and the record's stamp must equal the one kept in the target. The pointer leads into
  // the entry's user map, so use it before that map changes.
  const auto row = server_index(client, target.server_id);
  if (!row) return nullptr;
  const auto& entry = client.servers[*row];
  if (entry.generation != target.generation || entry.connection != Connection::Connected) {
    return nullptr;
  }
  auto it = entry.users.find(target.session);
  if (it == entry.users.end() || it->second.stamp != target.authority) return nullptr;
  return &it->second;
}

void select(Client& client, const ServerEntry& entry, std::int32_t conversation) {
  client.selected_server = entry.id;
  client.selected_conversation = conversation;
  ++client.history_token;
  client.follow_newest = true;
}

}  // namespace

Client new_client_model(std::optional<native::ClientHandle> handle,
                        const std::vector<core::servers::ServerBookmark>& bookmarks,
                        const native::ModelSettings& settings) {
  Client client;
  client.handle = std::move(handle);
  // The order index starts as the identity, 0, 1, 2 for three bookmarks, which fits because the
  // servers are appended below in the same bookmark order.
  for (std::size_t i = 0; i < bookmarks.size(); ++i) {
    client.saved_order.push_back(bookmarks[i].id);
    client.order_index.push_back(i);
  }
  if (client.handle) client.handle->set_runtime_flag(true);
  for (const auto& bookmark : bookmarks)
    client.servers.push_back(conversations_from_saved(bookmark));
  replace_model_settings(client, settings);
  // These hooks take the client as a parameter and capture nothing. Capturing the local model by
  // reference would leave them pointing at a dead object once it has been returned.
  client.calls.disconnect_server = [](Client& c, std::size_t row) { disconnect_server(c, row); };
  client.calls.reset_connection_caches = [](ServerEntry& e) { reset_connection_caches(e); };
  client.calls.mark_history_current = [](Client& c, std::string_view id, std::uint64_t counter) {
    if (c.handle) c.handle->mark_history_current(id, counter);
  };
  client.calls.self_mute_server = [](Client& c, std::size_t row) {
    (void)self_mute_server(c, row);
  };
  client.calls.render_description = [](Client& c, std::string_view id, std::uint64_t generation,
                                       std::uint32_t channel, std::string_view text) {
    if (c.handle) {
      c.handle->start_render_job(std::string(id), generation, kDescriptionTarget, channel,
                                 std::string(text));
    }
  };
  client.calls.render_welcome = [](Client& c, std::string_view id, std::uint64_t generation,
                                   std::string_view text) {
    if (c.handle) {
      c.handle->start_render_job(std::string(id), generation, kOwnTarget, 0, std::string(text));
    }
  };
  client.calls.decode_texture = [](Client& c, std::string_view id, std::uint64_t generation,
                                   std::string_view key, const Bytes& image) {
    if (c.handle) c.handle->start_content_job(std::string(id), generation, std::string(key), image);
  };
  return client;
}

void replace_model_settings(Client& client, const native::ModelSettings& settings) {
  client.nicknames = settings.nicknames;
  // The set is rebuilt from empty so that friends removed in the settings disappear here too. It
  // holds the hashes; the names are not kept.
  client.friends.clear();
  for (const auto& [hash, name] : settings.friends) client.friends.insert(hash);
  client.notifications = settings.notifications;
  client.friend_notifications = settings.friend_notifications;
  client.send_typing = settings.send_typing;
  client.push_to_talk = settings.push_to_talk;
}

void remove_server(Client& client, std::string_view server_id) {
  // Copied first, because the view may point into the id of the very entry that is erased below.
  const std::string id(server_id);
  // Both calls need the entry and its row, so they come before the erase.
  if (const auto row = server_index(client, id)) {
    forget_server_requests(client, *row);
    end_own_target_items(client.servers[*row], client.notices);
  }
  if (client.handle) client.handle->disconnect_server(id);
  // Its echo can no longer come, and a pending send holds back every other.
  if (client.pending_send && client.pending_send->server_id == id) client.pending_send.reset();
  std::erase(client.voice_list, id);
  client.passwords.erase(id);
  drop_server_plugin_data(client, id);
  std::erase_if(client.servers, [&](const ServerEntry& e) { return e.id == id; });
  // The saved order still names the removed id at this point, so this has to follow the erase.
  order::normalize_saved_order(client);
}

void replace_server(Client& client, std::size_t row,
                    const core::servers::ServerBookmark& bookmark) {
  if (row >= client.servers.size()) return;
  // A copy, as the entry is overwritten below while the old id is still needed for the runtime,
  // the voice list and the saved order.
  const auto old_id = client.servers[row].id;
  forget_server_requests(client, row);
  end_own_target_items(client.servers[row], client.notices);
  if (client.handle) client.handle->disconnect_server(old_id);
  if (client.pending_send && client.pending_send->server_id == old_id) client.pending_send.reset();
  std::erase(client.voice_list, old_id);
  // Swapping the id in place keeps the server's position: replacing b by x in a, b, c gives a, x,
  // c.
  std::ranges::replace(client.saved_order, old_id, bookmark.id);
  client.servers[row] = conversations_from_saved(bookmark);
  order::normalize_saved_order(client);
}

void join_channel(Client& client, std::size_t row, std::uint32_t channel) {
  if (!client.handle) return;
  // The row is not checked here, so the caller must pass a valid one.
  auto& entry = client.servers[row];
  auto sent =
      client.handle->send_client_command(entry.id, native::client_command::JoinChannel{channel});
  // A refused join ends here, before voice is moved, so the servers that have it keep it.
  if (!sent) {
    set_server_status(entry, sent.error().message());
    return;
  }
  // A server without voice takes none: the others keep theirs.
  if (voice_supported(entry)) apply_voice_records(client, exclusive_voice(client, entry.id));
}

void cancel_open_recovery_page(Client& client) {
  const auto open = open_conversation_position(client);
  if (!open) return;
  auto& entry = client.servers[open->first];
  auto& conv = entry.conversations[open->second];
  // The recovery record itself stays, with its needs_work mark, so opening the conversation again
  // can resume it. Only the page under way is given up, and the requesting flag is lowered with
  // it.
  auto it = entry.history_recovery.find(conv.id);
  if (it == entry.history_recovery.end() || !it->second.pending) return;
  it->second.pending.reset();
  conv.history_requesting = false;
}

std::optional<std::string> open_conversation(Client& client, std::size_t row,
                                             std::int32_t conversation) {
  // Looked up before anything changes: an unknown conversation leaves the selection and the
  // pending recovery page as they were. The row itself must be valid.
  const auto at = conversation_position(client.servers[row], conversation);
  if (!at) return std::nullopt;
  // Has to run before the selection changes, because it acts on whichever conversation is open at
  // that moment.
  cancel_open_recovery_page(client);
  select(client, client.servers[row], conversation);

  std::optional<std::string> error;
  auto& entry = client.servers[row];
  auto& conv = entry.conversations[*at];
  // Unfinished recovery goes first, then a window already at the newest rows, which is just
  // trimmed, and otherwise a history request. An error from either request is kept and returned at
  // the end, so the steps below still run.
  const auto state = entry.history_recovery.find(conversation);
  if (state != entry.history_recovery.end() && state->second.needs_work) {
    error = chat::continue_history_recovery(client, row, *at, true);
  } else if (conv.history_end_reached && !conv.missed_newer && !conv.after_seq) {
    // A page has brought the window to the newest rows: nothing to ask for. Rows that only
    // arrived live while the conversation was closed are no such window: its history is asked.
    timeline::keep_newest_rows(conv, kMaxRows);
    conv.new_below = 0;
  } else {
    error = chat::request_conversation_history(client, row, *at, {});
  }

  query_open_channel_permissions(client, row);
  // Fetched anew after the calls above, which were given the whole client to modify.
  auto& e = client.servers[row];
  const auto& c = e.conversations[*at];
  if (e.e2ee && c.server_conversation_id) {
    open_end_to_end_conversation(client, row, *c.server_conversation_id,
                                 c.target.kind == Kind::Channel, 0);
  }
  request_channel_description(client, row);
  refresh_preview_context(client, client.now_ms);
  return error;
}

void query_open_channel_permissions(Client& client, std::size_t row) {
  const auto open = open_conversation_position(client);
  if (!open || open->first != row || !client.handle) return;
  const auto& entry = client.servers[row];
  const auto& conv = entry.conversations[open->second];
  // A channel whose permissions are already cached is not asked about again.
  // reset_connection_caches empties that map, so the question is repeated on a new connection.
  if (entry.connection == Connection::Connected && conv.target.kind == Kind::Channel &&
      !entry.channel_permissions.contains(conv.target.id)) {
    (void)client.handle->send_client_command(
        entry.id, native::client_command::QueryPermissions{conv.target.id});
  }
}

void request_channel_description(Client& client, std::size_t row) {
  const auto open = open_conversation_position(client);
  if (!open || open->first != row || !client.handle) return;
  const auto& entry = client.servers[row];
  const auto& conv = entry.conversations[open->second];
  if (conv.target.kind != Kind::Channel || !conv.description.empty() ||
      entry.connection != Connection::Connected) {
    return;
  }
  auto cache = client.channel_cache.find(entry.id);
  // A cache filled under another generation describes an earlier connection, so its hashes and
  // versions are not used for a request on this one.
  if (cache == client.channel_cache.end() || cache->second.generation != entry.generation) return;
  auto channel = cache->second.channels.find(conv.target.id);
  // Nothing is sent when the channel has no description hash, when a request is already out, or
  // when the cached version differs from the one the conversation holds.
  if (channel == cache->second.channels.end() || !channel->second.hash ||
      channel->second.requested || channel->second.version != conv.description_version) {
    return;
  }
  const auto version = channel->second.version;
  native::client_command::RequestBlobs blobs;
  blobs.description_channels = {conv.target.id};
  // The mark is set only after a successful send, so a refused request can be tried again at the
  // next call.
  if (client.handle->send_with_metadata(
          entry.id, metadata_for(entry, {}, {{conv.target.id, version}}), std::move(blobs))) {
    channel->second.requested = true;
  }
}

bool trust_server_certificate(Client& client, std::size_t row, bool self_deaf) {
  auto& entry = client.servers[row];
  // Taking the confirmation out means it can be answered once; a second call finds none and
  // returns false. A rejected fingerprint still returns true, since there was a confirmation to
  // handle.
  auto confirmation = std::exchange(entry.certificate_confirmation, std::nullopt);
  if (!confirmation) return false;
  // The saved-server file accepts only 64 hexadecimal digits; anything else would make the
  // whole file unreadable at the next start.
  if (!is_hex_of_length(confirmation->fingerprint, 64)) {
    set_server_status(entry, kBadFingerprint);
    return true;
  }
  // The storage key is computed before and after pinning, and the history is reset only if the two
  // differ. The key id must be cleared in between, so that the second computation does not see the
  // old one.
  const auto before = storage_server_key(entry);
  entry.bookmark.certificate_sha256 = core::ascii_lowercase(confirmation->fingerprint);
  entry.server_key_id.reset();
  const auto after = storage_server_key(entry);
  ConnectionNotice save;
  save.kind = ConnectionNotice::Kind::SaveServersNow;
  save.server_id = entry.id;
  client.notices.push_back(std::move(save));
  if (before != after) reset_server_history(client, row);
  // Passing no password makes the connect fall back to the one remembered for this server, so the
  // user need not type it again.
  connect_server_entry(client, row, std::nullopt, self_deaf);
  return true;
}

std::optional<std::string> send_history_edit(Client& client, native::HistoryRequest request) {
  // Tested ahead of the handle, so an end-to-end server gives its refusal text even when there is
  // no runtime.
  if (std::ranges::any_of(client.servers, [&](const ServerEntry& e) {
        return e.id == request.server_id && e.e2ee;
      })) {
    return std::string(kEncryptedEditsRefused);
  }
  if (!client.handle) return std::nullopt;
  auto sent = client.handle->request_history(std::move(request));
  if (!sent) return sent.error().message();
  return std::nullopt;
}

void revalidate_user_info_target(Client& client,
                                 std::optional<std::pair<std::size_t, std::uint32_t>> view) {
  auto& target = client.user_details_target;
  if (!target) return;
  // The order of the tests matters: the range check must precede the access to the server list. If
  // one of them fails, the target is cleared.
  const bool keep = view && view->first < client.servers.size() &&
                    view->second == target->session &&
                    client.servers[view->first].id == target->server_id &&
                    target_user(client, *target) != nullptr;
  if (!keep) target.reset();
}

void refresh_user_info(Client& client, bool refresh) {
  // The target is taken out and put back only at the end, so the early return for a user who is
  // gone or whose record has changed leaves it cleared.
  auto target = std::exchange(client.user_details_target, std::nullopt);
  if (!target) return;
  const auto* user = target_user(client, *target);
  if (user == nullptr) return;
  // A new, well-formed hash of 40 hexadecimal digits replaces the stored one and permits another
  // request. With an unchanged hash the requested mark stays, and repeated refreshes do not ask
  // twice.
  if (user->comment_hash && is_hex_of_length(*user->comment_hash, 40) &&
      user->comment_hash != target->comment_hash) {
    target->comment_hash = user->comment_hash;
    target->requested = false;
  }
  // The lookup can be dereferenced directly because target_user has just found this server by the
  // same id.
  const auto& entry = client.servers[*server_index(client, target->server_id)];
  if (client.handle) {
    // A comment that is already present is rendered only when a refresh is wanted. A missing one
    // is requested whatever that flag says, provided its hash is known and no request is out.
    if (user->comment && refresh) {
      client.handle->start_render_job(entry.id, entry.generation, 2, user->session, *user->comment);
    } else if (!user->comment && target->comment_hash && !target->requested) {
      native::client_command::RequestBlobs blobs;
      blobs.comment_sessions = {user->session};
      // The blobs are copied into this first attempt and not moved, because the second attempt
      // below needs them intact.
      auto sent = client.handle->send_with_metadata(
          entry.id, metadata_for(entry, {{user->session, user->stamp}}, {}), blobs);
      // Opening the profile is itself an action whose scope names this user, and that scope
      // carries no callback authority: inside it the request goes as the action's own, which
      // the scope checks, or the comment would never be asked for.
      if (!sent && sent.error().kind() == native::DeliveryError::Kind::MissingCallback) {
        sent = client.handle->send_client_command(entry.id, std::move(blobs));
      }
      if (sent) target->requested = true;
    }
  }
  client.user_details_target = std::move(target);
}

// The row is ignored, as the target itself names its server.
void refresh_user_info(Client& client, std::size_t /*row*/, bool refresh) {
  refresh_user_info(client, refresh);
}

}  // namespace marvek::client::client
