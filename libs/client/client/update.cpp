/*
 * Carries each runtime update to the server entry whose id and generation it names and changes the
 * model there. apply_message_update visits the variant with a fresh Applier, whose overloads
 * mostly look the row up first, drop the update when no entry matches, and then set fields, queue
 * notices or pass work on through a hook in client.calls. Some hooks replace a built-in step that
 * runs when they are empty; others are simply skipped. A few updates, such as history failures and
 * search results, belong to no connection and skip the lookup. After a batch, finish_event_batch
 * does the work that is needed once rather than per update.
 */
#include "client/client/update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "client/call/outgoing.hpp"
#include "client/chat/apply.hpp"
#include "client/chat/delivery.hpp"
#include "client/chat/history.hpp"
#include "client/chat/requests.hpp"
#include "client/chat/sending.hpp"
#include "client/client/helpers.hpp"
#include "client/client/status.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"
#include "client/plugin/plugin_data.hpp"
#include "client/preview/context.hpp"
#include "client/tree/tree.hpp"

namespace marvek::client::client {

namespace {

// Login rejections the user can act on: invalid user name, wrong user password, wrong server
// password, user name in use.
bool asks_for_login(std::uint8_t reason) { return reason >= 2 && reason <= 5; }
// Of the reasons 2 to 5 that raise a login notice, these two also make ConnectionEnded save the
// server password; 3 and 4 do not.
constexpr std::uint8_t kInvalidUsername = 2;
constexpr std::uint8_t kUsernameInUse = 5;

// Looser than the defaulted operator==, which compares all three fields: a server target is known
// by its conversation alone and the other kinds by id alone, so a value left in the field a kind
// does not use cannot spoil a match.
bool same_target(const ConversationTarget& a, const ConversationTarget& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == ConversationTarget::Kind::Server) return a.conversation == b.conversation;
  return a.id == b.id;
}

// Skips an empty hook. The arguments are bound by reference, so nothing is moved from when the
// hook is not run.
template <typename F, typename... Args>
void call(const F& f, Args&&... args) {
  if (f) f(std::forward<Args>(args)...);
}

// One Applier serves one update, because entry() leaves its result in row_ for the rest of the
// overload. The plain overloads win over the template, so a kind without its own overload still
// compiles and is handed on to the chat model.
class Applier {
 public:
  explicit Applier(Client& client) : c_(client) {}

  // The entry of the connection that produced the update, or none for a stale one.
  ServerEntry* entry(const std::string& server_id, std::uint64_t generation) {
    row_ = find_server_row(c_.servers, server_id, generation);
    return row_ ? &c_.servers[*row_] : nullptr;
  }

  // Settles the pending send only if it awaits an acknowledgement from this server with this
  // request id: while request 5 waits, a result for request 6 or from another server changes
  // nothing.
  void operator()(update::PendingSendResult& u) {
    auto& pending = c_.pending_send;
    // Null both when nothing is pending and when the pending send waits for an echo instead.
    const auto* ack = pending ? std::get_if<PendingSend::AwaitingAck>(&pending->awaiting) : nullptr;
    if (ack == nullptr || pending->server_id != u.server_id || ack->request_id != u.request_id) {
      return;
    }
    // The slot is emptied before the hook runs, so code called from there finds no pending send.
    // The ack pointer refers into the emptied slot and must not be used from here on.
    PendingSend taken = *std::exchange(pending, std::nullopt);
    if (!u.error) {
      // Written: its server may still refuse it, and its text then goes back.
      if (auto& written = std::get<PendingSend::AwaitingAck>(taken.awaiting); taken.conversation) {
        // Only a send with a conversation is remembered. The text is moved out of the taken send,
        // so the hook below must not count on finding it there.
        chat::remember_written_preview(
            c_, {taken.server_id, *taken.conversation, written.request_id, std::move(written.text),
                 c_.now_ms});
      }
      call(c_.calls.reset_pending_fetch, c_, std::move(taken), u.generation);
    } else if (auto* e = entry(u.server_id, u.generation)) {
      // The failed send is already dropped at this point; if its connection has been replaced,
      // only the status text is lost.
      set_timed_server_status(*e, *u.error, c_.now_ms);
    }
  }

  void operator()(update::ServerEventUpdate& u) {
    // Called for its side effect too: it sets the row_ that the dispatcher is given.
    if (entry(u.server_id, u.generation) == nullptr) return;
    // Tests put their own dispatcher in; the model's is the default.
    if (c_.calls.dispatch_event) {
      c_.calls.dispatch_event(c_, *row_, std::move(u.event));
    } else {
      dispatch_event(c_, *row_, std::move(u.event));
    }
  }

  // Clears what belonged to the ended connection, then stores the new question for the user. The
  // generation stays as it is.
  void operator()(update::CertificateConfirmationNeeded& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    forget_server_requests(c_, *row_);
    drop_server_plugin_data(c_, u.server_id);
    e->connection = ServerEntry::Connection::Disconnected;
    end_own_target_items(*e, c_.notices);
    e->encryption_status = 0;
    // The fingerprint shown was the old certificate's, not the one now asked about.
    e->server_key_id.reset();
    e->certificate_confirmation = std::move(u.confirmation);
    // Its connection has ended: it holds none of the runtime's places while the user decides
    // (the password stays for the reconnect that trusting starts).
    if (c_.handle) c_.handle->disconnect_server(u.server_id);
  }

  void operator()(update::ConnectionEnded& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    // Taken before the hook, which receives the whole model and may change this entry.
    const auto note = take_unsent_note(*e);
    // A username the server refused (invalid, or in use) is fixed in the dialog that follows,
    // whose password field starts empty: the server password given for this address stays for
    // that retry. A refused password goes with the connection.
    std::optional<SecretBytes> kept;
    if (u.reason == kInvalidUsername || u.reason == kUsernameInUse) {
      if (const auto it = c_.passwords.find(u.server_id); it != c_.passwords.end()) {
        // A copy, because the disconnect hook may erase the map's element, and a pointer or
        // iterator to it would then dangle.
        kept = it->second.clone();
      }
    }
    call(c_.calls.disconnect_server, c_, *row_);
    // Has to follow the hook: put back earlier, the password could be erased again by the
    // disconnect.
    if (kept) c_.passwords.insert_or_assign(u.server_id, std::move(*kept));
    // Fetched again by index, since the hook could have made the vector reallocate and left the
    // old pointer dangling.
    e = &c_.servers[*row_];
    // With the text "Disconnected" and a range of 0 to 3 the status reads "Disconnected 3 messages
    // waiting to be sent were not sent." The text is read here, before the notice below moves it
    // away.
    set_server_status(*e, note ? fmt::format("{} {}", u.text, *note) : u.text);
    if (asks_for_login(u.reason)) {
      ConnectionNotice n;
      n.kind = ConnectionNotice::Kind::LoginRejected;
      n.server_id = u.server_id;
      n.text = std::move(u.text);
      n.reason = u.reason;
      c_.notices.push_back(std::move(n));
    }
  }

  // The entry survives the loss and keeps its generation, so a further loss or the Reconnected of
  // the same connection still finds it.
  void operator()(update::ConnectionLost& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    forget_server_requests(c_, *row_);
    drop_server_plugin_data(c_, u.server_id);
    e->received_calls.clear();
    // Voice stops with the connection; an undeafened server's playback is muted meanwhile.
    if (e->connection == ServerEntry::Connection::Connected && !e->self_deaf && c_.handle) {
      c_.handle->send_media_control(1);
    }
    // An answer to the pending send cannot come over the next connection.
    chat::drop_pending_send(c_, u.server_id);
    chat::reset_recovery_states(*e);
    // Raised before the hook, which therefore gets the new value: 1 for the first loss of an entry
    // that starts at 0.
    ++e->recovery_counter;
    call(c_.calls.mark_history_current, c_, u.server_id, e->recovery_counter);
    // While this holds, a MicrophoneStopped for the entry is ignored.
    e->self_mute = true;
    // A flag left set would keep LocalHistoryRestored from asking again for the open
    // conversation's first page.
    for (auto& conv : e->conversations) conv.history_requesting = false;
    call(c_.calls.reset_connection_caches, *e);
    e->server_config.reset();
    e->connection = ServerEntry::Connection::Connecting;
    e->opus_support = 2;
    end_own_target_items(*e, c_.notices);
    e->own_session.reset();
    // Without unsent messages the status already shown is left alone.
    if (auto note = take_unsent_note(*e)) set_server_status(*e, *note);
    e->users.clear();
    e->user_statistics.clear();
    e->marked_sessions.clear();
    e->channel_permissions.clear();
    // The next session reports its channels afresh; synchronising keeps only those, while the
    // tree shown meanwhile stays as it was.
    e->channel_ids.clear();
    e->statistics.tcp_forced.reset();
    // Each further loss overwrites this text, and Reconnected clears it.
    e->reconnect_text = fmt::format("Connection lost: {}. Reconnecting in {} s (attempt {})\u2026",
                                    u.text, u.delay_s, u.attempt);
  }

  void operator()(update::Reconnected& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    e->reconnect_text.reset();
    ConnectionNotice n;
    n.kind = ConnectionNotice::Kind::ReconnectGap;
    n.server_id = u.server_id;
    // The notice's two numbers bound the gap: when the connection went and when it came back.
    n.first = static_cast<std::int64_t>(u.offline_since);
    n.second = static_cast<std::int64_t>(u.back_since);
    c_.notices.push_back(std::move(n));
  }

  void operator()(update::EndedWithMessage& u) {
    if (entry(u.server_id, u.generation) == nullptr) return;
    call(c_.calls.disconnect_server, c_, *row_);
    // Stored after the hook, so nothing the hook does to the entry can wipe it, and reached
    // through the index because the hook may move the entries.
    c_.servers[*row_].closing_message = std::move(u.text);
  }

  // Settles a send that has no request id by its own echo, so server, target and text must all
  // agree. While "hi" to channel 2 waits, an echo to user 2 or one reading "ho" leaves it pending.
  void operator()(update::PendingSendEchoed& u) {
    if (entry(u.server_id, u.generation) == nullptr) return;
    auto& pending = c_.pending_send;
    const auto* echo =
        pending ? std::get_if<PendingSend::AwaitingEcho>(&pending->awaiting) : nullptr;
    // A plain server's echo carries the text as the connection converted it.
    if (echo == nullptr || pending->server_id != u.server_id ||
        !same_target(echo->target, u.target) || !chat::echo_matches(*pending, u.text)) {
      return;
    }
    PendingSend taken = *std::exchange(pending, std::nullopt);
    call(c_.calls.reset_pending_fetch, c_, std::move(taken), u.generation);
  }

  // A refusal names no request, so it drops whatever send of this server awaits an echo. One that
  // awaits an acknowledgement stays for its own result. The status is shown either way.
  void operator()(update::SendRefused& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    auto& pending = c_.pending_send;
    if (pending && pending->server_id == u.server_id &&
        std::holds_alternative<PendingSend::AwaitingEcho>(pending->awaiting)) {
      pending.reset();
    }
    set_timed_server_status(*e, u.text, c_.now_ms);
  }

  // The failure names no server, so the flags of all conversations on all servers are released;
  // otherwise they would look as if a page were still on its way.
  void operator()(update::LocalHistoryFailed& u) {
    for (auto& e : c_.servers) {
      for (auto& conv : e.conversations) conv.history_requesting = false;
    }
    ConnectionNotice n;
    n.kind = ConnectionNotice::Kind::StatusLine;
    n.text = "Local history: " + u.error;
    n.lasting = u.messages_lost;
    c_.notices.push_back(std::move(n));
  }

  void operator()(update::LocalHistoryRestored&) {
    ConnectionNotice n;
    n.kind = ConnectionNotice::Kind::LocalHistoryRecovered;
    c_.notices.push_back(std::move(n));
    // The open conversation whose first page the history could not give (it was started on a
    // full disk, say) asks again now that the history stores: else its older messages stay out
    // of reach until it is opened again.
    if (const auto open = open_conversation_position(c_)) {
      const auto& conv = c_.servers[open->first].conversations[open->second];
      // A preceding LocalHistoryFailed has cleared history_requesting, so the conversation it
      // interrupted passes this test, while one with a request still running is not asked for
      // twice.
      if (!conv.before_seq && !conv.history_start_reached && !conv.history_requesting) {
        rules::queue_status(c_, chat::request_open_conversation_history(c_, {}));
      }
    }
  }

  // Found by id alone, as the update carries no generation: the user still learns of the failure
  // after the entry has moved on to another connection.
  void operator()(update::EditFailed& u) {
    auto it = std::ranges::find(c_.servers, u.server_id, &ServerEntry::id);
    if (it == c_.servers.end()) return;
    set_server_status(*it, fmt::format("The message was not {}: {}",
                                       u.deleted != 0 ? "deleted" : "edited", u.error));
  }

  void operator()(update::SearchResults& u) {
    ConnectionNotice n;
    n.kind = ConnectionNotice::Kind::SearchResults;
    n.payload = std::move(u.reply);
    c_.notices.push_back(std::move(n));
  }

  // The items were made from a rendered text, so they are dropped if the entry no longer shows
  // that text.
  void operator()(update::TargetedItems& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr || !still_current(*e, u)) return;
    ConnectionNotice n;
    n.kind = ConnectionNotice::Kind::TargetedItems;
    n.server_id = u.server_id;
    n.text = std::move(u.text);
    // The narrowing loses nothing, because still_current accepts only the kinds 0, 1 and 2.
    n.reason = static_cast<std::uint8_t>(u.target_kind);
    n.first = u.target_id;
    n.items = std::move(u.items);
    c_.notices.push_back(std::move(n));
  }

  void operator()(update::UserTexture& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    // Checked before the insertion below, so the set can hold one key more than the limit until
    // the next texture prunes it. Only hashes that a listed user still has survive.
    if (e->delivered_textures.size() > kMaxDeliveredTextures) {
      std::set<std::string> present;
      for (const auto& [session, user] : e->users) {
        if (user.avatar_hash && e->delivered_textures.contains(*user.avatar_hash)) {
          present.insert(*user.avatar_hash);
        }
      }
      e->delivered_textures = std::move(present);
      e->texture_requests.clear();
    }
    // Copied here, before the notice takes the key by move.
    e->delivered_textures.insert(u.key);
    ConnectionNotice n;
    n.kind = ConnectionNotice::Kind::UserTexture;
    n.server_id = u.server_id;
    n.title = std::move(u.key);
    n.payload = std::move(u.image);
    c_.notices.push_back(std::move(n));
  }

  void operator()(update::SessionSetChanged& u) {
    auto* e = entry(u.server_id, u.generation);
    if (e == nullptr) return;
    if (u.member != 0) {
      e->marked_sessions.insert(u.session);
    } else {
      e->marked_sessions.erase(u.session);
    }
  }

  void operator()(update::VoiceStatus& u) {
    if (auto* e = entry(u.server_id, u.generation)) e->voice_status = std::move(u.text);
  }

  void operator()(update::MicrophoneStopped& u) {
    auto* e = entry(u.server_id, u.generation);
    // An entry that is already muted gets no status text either, as nothing changes for the user.
    if (e == nullptr || e->self_mute) return;
    if (c_.calls.self_mute_server) {
      c_.calls.self_mute_server(c_, *row_);
    } else {
      e->self_mute = true;
    }
    // Goes through the index again, because the hook above was given the whole model.
    set_server_status(c_.servers[*row_], kMicrophoneStopped);
  }

  void operator()(update::AudioDevices& u) {
    if (auto* e = entry(u.server_id, u.generation)) e->audio_devices = std::move(u.devices);
  }
  void operator()(update::AudioMeasurement& u) {
    if (auto* e = entry(u.server_id, u.generation)) e->audio_measurement = u.values;
  }
  void operator()(update::AudioHealth& u) {
    if (auto* e = entry(u.server_id, u.generation)) e->audio_health = u.health;
  }

  void operator()(update::ChatMessage& u) {
    // The generation is tested here because the template overload below passes its updates on
    // without looking at one.
    if (entry(u.server_id, u.generation) != nullptr) hand_on(std::move(u));
  }
  // Link previews, history pages and message changes belong to the parts that own them.
  template <typename U>
  void operator()(U& u) {
    hand_on(std::move(u));
  }

 private:
  // The chat model applies them unless a test puts its own step in.
  template <typename U>
  void hand_on(U&& u) {
    // The update is wrapped in a ClientUpdate again by moving, so the receiver owns it and u is
    // spent afterwards.
    if (c_.calls.handed_on) {
      c_.calls.handed_on(c_, ClientUpdate{std::forward<U>(u)});
    } else {
      chat::apply_handed_on(c_, ClientUpdate{std::forward<U>(u)});
    }
  }

  // Tells whether the text the items were made from is still the one shown. An own target counts
  // in any connection state, while channel descriptions and user comments count only when
  // connected.
  static bool still_current(const ServerEntry& e, const update::TargetedItems& u) {
    const bool connected = e.connection == ServerEntry::Connection::Connected;
    switch (u.target_kind) {
      case 0:
        // An unset name equals no text, so nothing passes once the own target has ended.
        return e.own_target_name == u.text;
      case 1: {
        auto it = std::ranges::find_if(e.conversations, [&](const ConversationRecord& conv) {
          return conv.target.kind == ConversationTarget::Kind::Channel &&
                 conv.target.id == u.target_id;
        });
        return connected && it != e.conversations.end() && it->description == u.text;
      }
      case 2: {
        auto it = e.users.find(u.target_id);
        return connected && it != e.users.end() && it->second.comment == u.text;
      }
      default:
        return false;
    }
  }

  Client& c_;
  // Set by each entry() call and empty when nothing matched, so it may be dereferenced only after
  // entry() returned an entry.
  std::optional<std::size_t> row_;
};

}  // namespace

// Takes the update by value so that the overloads can move its strings and payloads out.
void apply_message_update(Client& client, ClientUpdate update) {
  std::visit(Applier(client), update.value);
}

// Runs four steps in a fixed order: preview context, channel sorting, pending changes, outgoing
// call. Each has a hook that replaces it.
void finish_event_batch(Client& client) {
  if (client.calls.refresh_preview_context) {
    client.calls.refresh_preview_context(client);
  } else {
    refresh_preview_context(client, client.now_ms);
  }
  for (auto& e : client.servers) {
    // Reads and clears the mark in one go, so an entry is sorted once per batch, however many
    // updates marked it.
    if (!std::exchange(e.channel_tree_dirty, false)) continue;
    if (client.calls.sort_conversations) {
      client.calls.sort_conversations(e);
    } else {
      tree::sort_conversations(e);
    }
  }
  if (client.calls.retry_pending_changes) {
    client.calls.retry_pending_changes(client);
  } else {
    chat::retry_pending_changes(client);
  }
  if (client.calls.sync_outgoing_call) {
    client.calls.sync_outgoing_call(client);
  } else {
    call::sync_outgoing_call(client);
  }
}

// Both must match, since an id stays with the entry while its generation tells connections apart.
// The index holds only until the vector's rows change.
std::optional<std::size_t> find_server_row(const std::vector<ServerEntry>& servers,
                                           std::string_view server_id, std::uint64_t generation) {
  auto it = std::ranges::find_if(servers, [&](const ServerEntry& e) {
    return e.id == server_id && e.generation == generation;
  });
  if (it == servers.end()) return std::nullopt;
  return static_cast<std::size_t>(it - servers.begin());
}

// The range is half open: 5 to 7 means two messages. An empty or reversed one gives no note, and
// is caught before the unsigned subtraction could wrap around. A second call finds nothing, as the
// first took the range.
std::optional<std::string> take_unsent_note(ServerEntry& entry) {
  const auto range = std::exchange(entry.pending_sends, std::nullopt);
  if (!range || range->first >= range->second) return std::nullopt;
  const auto count = range->second - range->first;
  if (count == 1) return "1 message waiting to be sent was not sent.";
  return fmt::format("{} messages waiting to be sent were not sent.", count);
}

// The row must be valid; it is not checked here.
void forget_server_requests(Client& client, std::size_t row) {
  const auto& id = client.servers[row].id;
  client.channel_cache.erase(id);
  if (client.user_details_target && client.user_details_target->server_id == id) {
    client.user_details_target.reset();
  }
}

}  // namespace marvek::client::client
