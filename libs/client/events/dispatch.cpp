/*
 * Routes each server event to the one rule for its kind, then runs the follow-up work that several
 * kinds share. An event carries either a session payload or a model payload, and the rule checks
 * that the type fits before using it. After the rule come the voice check, history recovery,
 * permission and description requests and the refresh of the user details, all of which read the
 * state the rule just wrote. The storage key, history reset and cached channel helpers at the end
 * are open to other code.
 */
#include "client/events/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "client/chat/sending.hpp"
#include "client/client/helpers.hpp"
#include "client/client/status.hpp"
#include "client/events/rules.hpp"
#include "client/share/share.hpp"
#include "client/tree/tree.hpp"
#include "core/ids.hpp"
#include "session/connection/outgoing_text.hpp"

namespace marvek::client::client {

namespace {

namespace ev = session::connection::event;
using K = ServerEventKind;
using Notice = ConnectionNotice::Kind;

template <typename F, typename... Args>
void call(const F& f, Args&&... args) {
  if (f) f(std::forward<Args>(args)...);
}

// Null both when the event has no payload and when it holds another type, so callers need a single
// test.
template <typename T>
T* payload(ServerEvent& event) {
  return event.event ? std::get_if<T>(&*event.event) : nullptr;
}

// Looks through two layers: the event must hold an extension message, and that message must hold
// T.
template <typename T>
T* extension(ServerEvent& event) {
  auto* message = payload<ev::ExtensionMessage>(event);
  return message ? std::get_if<T>(&message->message) : nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view token) {
  return std::ranges::find(list, token) != list.end();
}

// Records the fingerprint the server presented. If that changes the key under which history is
// stored, the rows on screen belong to another identity and are cleared.
void server_key_id(Client& c, std::size_t row, ev::Connected& e) {
  auto& entry = c.servers[row];
  // Must be computed before the fingerprint is replaced, or both keys would be the same and a
  // change would go unseen.
  const auto before = storage_server_key(entry);
  entry.server_key_id =
      e.fingerprint.empty() ? std::nullopt : std::optional{std::move(e.fingerprint)};
  entry.encryption_status = 1;
  const auto after = storage_server_key(entry);
  // The usual reconnect: same identity, so the loaded rows stay.
  if (before == after) return;
  // Without a key the rows are left in place and only the end mark is lifted, so newer history may
  // be asked for again.
  if (!after) {
    for (auto& conv : entry.conversations) conv.history_end_reached = false;
  } else {
    reset_server_history(c, row);
  }
  // Both branches lifted the end mark; the conversation on screen is asked for at once, the others
  // are not requested here.
  if (c.selected_server == c.servers[row].id) {
    rules::queue_status(c, request_open_conversation_history(c));
  }
}

// Takes over what the server's hello offers. The history flag is only ever raised here, and the
// clearing of rows happens just the first time.
void capabilities(Client& c, std::size_t row, ev::ServerHello& e) {
  auto& entry = c.servers[row];
  auto& list = e.outcome.capabilities;
  entry.e2ee = contains(list, "e2ee/1");
  if (entry.e2ee) entry.voice_status = "End-to-end voice is not available yet on this server.";
  if (contains(list, "history/1") && !entry.history) {
    entry.history = true;
    for (auto& conv : entry.conversations) {
      conv.history_end_reached = false;
      // Rows gathered before the server was known to keep history are dropped, along with the
      // position for older pages, so the timeline is filled from the server.
      conv.rows.clear();
      conv.before_seq.reset();
    }
  }
  // Moved after the last lookup, since list refers to the event's own vector.
  entry.capabilities = std::move(list);
  entry.policy = std::move(e.outcome.policy);
  rules::queue_notice(c, Notice::CapabilitiesChanged, entry.id);
}

// Marks the end of the initial state: the channel list is now complete, so what is missing from it
// no longer exists. The connected state and own session are set before the requests below, which
// act for this session.
void synchronised(Client& c, std::size_t row, const ev::ServerSynced& e) {
  auto& entry = c.servers[row];
  // Only channel conversations are pruned; direct ones do not depend on the channel tree.
  std::erase_if(entry.conversations, [&](const ConversationRecord& conv) {
    return conv.target.kind == ConversationTarget::Kind::Channel &&
           !entry.channel_ids.contains(conv.target.id);
  });
  auto& cached = entry.bookmark.cached_channels;
  const auto before = cached.size();
  std::erase_if(cached, [&](const core::servers::CachedChannel& ch) {
    return !entry.channel_ids.contains(ch.id);
  });
  // Compared by count, so an unchanged list does not cause a save.
  if (cached.size() != before) rules::queue_notice(c, Notice::SavedServersChanged, entry.id);
  entry.connection = ServerEntry::Connection::Connected;
  entry.reconnect_text.reset();
  entry.own_session = e.own_session;
  request_channel_avatars(c, row);
  tree::expand_occupied(c.servers[row]);
  // The server has let the user in, so the password held for this attempt is no longer needed.
  c.passwords.erase(c.servers[row].id);
  // A waiting share request is redeemed now; it never waits for a later connection.
  if (c.servers[row].share_request) {
    share::open_share_request(c, row);
  } else {
    join_pending_channel_path(c, row);
  }
}

// Builds one line from the server's advice. Push-to-talk is mentioned only when recommended and
// not already in use, and advice that yields no lines clears the earlier text.
void suggestions(Client& c, ServerEntry& entry, const ev::SuggestedConfig& e) {
  std::vector<std::string> lines;
  if (e.push_to_talk.value_or(false) && !c.push_to_talk) {
    lines.emplace_back("This server recommends push-to-talk.");
  }
  if (e.version) {
    lines.push_back(fmt::format(
        "This server recommends Mumble {} or newer; some features may be missing.", *e.version));
  }
  entry.suggestions =
      lines.empty() ? std::nullopt : std::optional{fmt::format("{}", fmt::join(lines, " "))};
}

void status_text(Client& c, ServerEntry& entry, std::string text, bool from_connection,
                 const std::optional<ev::RefusedMessage>& refused = std::nullopt) {
  // The connection's refusal of the send it was given: that text goes back to its composer. (A
  // server's denial reads as the server wrote it, and cannot pass for one.) A refused rich
  // message, or a plain one while the model awaits none, is the desktop's to give back; the
  // model's send awaited meanwhile is still on its way.
  bool other_message = false;
  if (from_connection && session::connection::is_unsent_text_notice(text)) {
    // True when the model itself sent a message to this server and still waits for its echo.
    const bool awaited =
        c.pending_send && c.pending_send->server_id == entry.id &&
        std::holds_alternative<PendingSend::AwaitingEcho>(c.pending_send->awaiting);
    // A non-zero preview names a rich message written here; its text goes back to the conversation
    // it was written in, if it is still held.
    if (refused && refused->preview != 0) {
      other_message = true;
      if (auto written = chat::take_written_preview(c, entry.id, refused->preview)) {
        c.unsent_texts.push_back(
            {std::move(written->server_id), written->conversation, std::move(written->text)});
      }
    } else if (refused && (refused->rich || !awaited)) {
      other_message = true;
      // The model has no record of this message, so the body is returned without a conversation of
      // its own.
      c.unsent_texts.push_back({entry.id, 0, {}, refused->body});
    } else {
      // The refused message is the one awaited, so the pending send is withdrawn.
      chat::drop_pending_send(c, entry.id);
    }
  }
  ++entry.revision;
  // Copied here because the next line moves the text. Both fields hold the same words; this one
  // goes with the deadline.
  entry.timed_status = text;
  entry.status = std::move(text);
  // Tests before adding, since the unsigned sum would wrap: at one past max minus kTimedStatusMs
  // it would be 0 and the status would expire at once. Such a deadline is held at the maximum.
  entry.timed_status_deadline =
      c.now_ms > std::numeric_limits<std::uint64_t>::max() - kTimedStatusMs
          ? std::numeric_limits<std::uint64_t>::max()
          : c.now_ms + kTimedStatusMs;
  entry.status_mark.reset();
  // When the refusal was for another message, the model's own send is left waiting. Otherwise a
  // send to this server ends with this status.
  if (!other_message && c.pending_send && c.pending_send->server_id == entry.id) {
    c.pending_send.reset();
  }
}

void statistics(ServerEntry& entry, const ev::PingStats& e) {
  auto& s = entry.statistics;
  s.udp_ping_avg = e.udp_ping_avg;
  s.udp_ping_count = e.udp_packets;
  s.tcp_ping_avg = e.tcp_ping_avg;
  s.tcp_ping_count = e.tcp_packets;
  s.udp_active = e.udp_alive;
  // The runtime passes the flag on only when this connection's setting forced TCP.
  s.tcp_forced = e.udp_unusable;
  s.udp_ping_var = e.udp_ping_var;
  s.tcp_ping_var = e.tcp_ping_var;
  s.good = e.good;
  s.late = e.late;
  s.lost = e.lost;
  s.resync = e.resync;
}

void own_target_items(Client& c, ServerEntry& entry, OwnTargetItemsEvent&& e) {
  // Items that arrive after the connection ended, or before it is complete, are not shown.
  if (entry.connection != ServerEntry::Connection::Connected) return;
  // Copied before the text is moved into the notice. The welcome text's rule compares against this
  // name to see whether it was taken.
  entry.own_target_name = e.text;
  ConnectionNotice n;
  n.kind = Notice::TargetedItems;
  n.server_id = entry.id;
  n.text = std::move(e.text);
  n.items = std::move(e.items);
  n.reason = 0;
  c.notices.push_back(std::move(n));
}

// Applies the rule of the event's kind; a payload that does not fit its kind is dropped.
void apply(Client& c, std::size_t row, ServerEvent& event, ModelEvent& model) {
  auto& entry = c.servers[row];
  switch (event.kind) {
    case K::OpusSupport:
      // Stored as a number, 1 or 0, once the server has announced its codec.
      if (auto* e = payload<ev::CodecChanged>(event)) entry.opus_support = e->opus ? 1 : 0;
      return;
    case K::ConversationNotice:
      if (auto* e = std::get_if<ConversationNoticeEvent>(&model)) {
        rules::conversation_notice(entry, *e);
      }
      return;
    case K::ServerConversationInfo:
      if (auto* e = std::get_if<ConversationInfoEvent>(&model)) {
        rules::conversation_info(entry, std::move(*e));
      }
      return;
    case K::ServerKeyId:
      if (auto* e = payload<ev::Connected>(event)) {
        // A new connection: sessions seen leaving on the last one say nothing about this one's.
        for (auto& conv : entry.conversations) conv.peer_left = false;
        server_key_id(c, row, *e);
      }
      return;
    case K::Capabilities:
      if (auto* e = payload<ev::ServerHello>(event)) capabilities(c, row, *e);
      return;
    case K::ChannelConversationBound:
      if (auto* e = payload<ev::ChannelInfoChanged>(event)) rules::channel_bound(c, row, *e);
      return;
    case K::MessageAccepted:
      if (auto* e = payload<ev::OwnRequestAcknowledged>(event)) {
        // The sequence number becomes the row's id in the timeline.
        rules::delivery_result(c, row, e->message, true, e->sequence, nullptr);
      }
      return;
    case K::MessageRefused:
      if (auto* e = payload<ev::ConversationNotice>(event)) {
        // A refusal has no sequence number, so 0 is passed along with the server's text.
        rules::delivery_result(c, row, e->message, false, 0, &e->text);
      }
      return;
    case K::ChannelUnread:
      if (auto* e = payload<ev::ChannelReadState>(event)) rules::channel_unread(c, row, *e);
      return;
    case K::Typing:
      if (auto* e = extension<session::proto::Typing>(event)) rules::typing(c, row, *e);
      return;
    case K::DirectConversations:
      if (auto* e = extension<session::proto::DirectList>(event)) {
        rules::direct_conversations(c, row, *e);
      }
      return;
    case K::DirectConversationReply:
      if (auto* e = extension<session::proto::DirectOpened>(event)) rules::direct_reply(c, row, *e);
      return;
    case K::ShareReply:
      if (auto* e = extension<session::proto::ShareLink>(event)) {
        // A handler installed by the application takes the reply instead of the share code, never
        // in addition to it.
        if (c.calls.share_reply) {
          c.calls.share_reply(c, row, std::move(*e));
        } else {
          share::apply_share_reply(c, row, *e);
        }
      }
      return;
    case K::ShareRefusal:
      if (auto* e = extension<session::proto::Error>(event)) rules::share_refusal(c, row, *e);
      return;
    case K::ReadMarker:
      if (auto* e = extension<session::proto::ReadMarker>(event)) rules::read_marker(entry, *e);
      return;
    case K::Synchronised:
      if (auto* e = payload<ev::ServerSynced>(event)) synchronised(c, row, *e);
      return;
    case K::ChannelState:
      // Two payloads share this kind. An event holds one of them at most, so only one of the two
      // rules runs.
      if (auto* e = payload<ev::ChannelUpdated>(event)) rules::channel_state(c, row, std::move(*e));
      if (auto* e = payload<ev::ChannelLinksChanged>(event)) rules::channel_links(entry, *e);
      return;
    case K::ChannelRemoved:
      if (auto* e = payload<ev::ChannelRemoved>(event)) rules::channel_removed(c, row, *e);
      return;
    case K::UserState:
      if (auto* e = payload<ev::UserUpdated>(event)) rules::user_state(c, row, std::move(*e));
      return;
    case K::UserRemoved:
      if (auto* e = payload<ev::UserRemoved>(event)) rules::user_removed(c, row, *e);
      return;
    case K::Permissions:
      if (auto* e = payload<ev::PermissionsChanged>(event)) rules::permissions(entry, *e);
      return;
    case K::ActivityLine:
      if (auto* e = payload<ev::ActivityLine>(event)) rules::activity_line(c, row, std::move(*e));
      return;
    case K::ServerConfig:
      if (auto* e = payload<ev::ServerConfigChanged>(event)) entry.server_config = e->config;
      return;
    case K::UserStatistics:
      // A report for a session no longer present must not be shown for whoever takes it next.
      if (auto* e = payload<ev::UserStats>(event); e && entry.users.contains(e->stats.session)) {
        entry.user_statistics.insert_or_assign(e->stats.session, std::move(e->stats));
      }
      return;
    case K::Suggestions:
      if (auto* e = payload<ev::SuggestedConfig>(event)) suggestions(c, entry, *e);
      return;
    case K::ContextActions:
      if (auto* e = payload<ev::ContextActions>(event))
        entry.context_actions = std::move(e->actions);
      return;
    case K::RegisteredUsers:
      if (auto* e = payload<ev::RegisteredUsers>(event))
        entry.registered_users = std::move(e->users);
      return;
    case K::BanList:
      if (auto* e = payload<ev::BanList>(event)) entry.ban_list = std::move(e->bans);
      return;
    case K::Acl:
      if (auto* e = payload<ev::AclReceived>(event)) rules::acl(c, row, std::move(*e));
      return;
    case K::AclReply:
      if (auto* e = payload<ev::AclResult>(event)) rules::acl_reply(c, row, std::move(*e));
      return;
    case K::AclCheck:
      if (auto* e = payload<ev::AccountLookupResult>(event)) entry.acl_check = std::move(*e);
      return;
    case K::UserNames:
      if (auto* e = payload<ev::UserNames>(event)) rules::user_names(entry, std::move(*e));
      return;
    case K::LegacyCodec:
      if (auto* e = payload<ev::LegacyCodecUser>(event)) {
        rules::legacy_codec(c, row, *e, event.time_ms);
      }
      return;
    case K::PendingSends:
      if (auto* e = payload<ev::SendQueueWaiting>(event)) {
        // Shown only while something is left to send: 2 of 5 gives the pair (2, 5), and 5 of 5
        // clears it.
        entry.pending_sends =
            e->sent < e->queued ? std::optional{std::pair{e->sent, e->queued}} : std::nullopt;
      }
      return;
    case K::StatusText:
      if (auto* e = payload<ev::Notice>(event)) {
        // True marks the text as the connection's own, which allows it to count as the refusal of
        // a send.
        status_text(c, entry, std::move(e->text), true, e->refused);
      }
      return;
    case K::SecondStatusText:
      if (auto* e = payload<ev::PermissionDenied>(event)) {
        // Passed as not from the connection, so a denial worded like an unsent-text notice is not
        // read as one.
        status_text(c, entry, std::move(e->text), false);
      }
      return;
    case K::OwnTargetItems:
      // A rendered result comes as a model payload, the raw welcome text as a session payload;
      // both end up as own target items.
      if (auto* e = std::get_if<OwnTargetItemsEvent>(&model)) {
        own_target_items(c, entry, std::move(*e));
      } else if (auto* welcome = payload<ev::WelcomeText>(event)) {
        // The text is the own target until its render, which the timeline shows, comes back.
        std::string text = welcome->text;
        own_target_items(c, entry, OwnTargetItemsEvent{std::move(welcome->text), {}});
        // A different name means the text was not taken, as when the entry is not connected, and
        // no render is asked for. The generation goes along so the answer can be matched to this
        // connection.
        if (!text.empty() && entry.own_target_name == text && c.calls.render_welcome) {
          c.calls.render_welcome(c, entry.id, entry.generation, text);
        }
      }
      return;
    case K::Statistics:
      if (auto* e = payload<ev::PingStats>(event)) statistics(entry, *e);
      return;
    case K::PluginData:
      if (auto* e = payload<ev::PluginData>(event)) rules::plugin_data(c, row, std::move(*e));
      return;
    case K::PluginDataOutcome:
      if (auto* e = payload<ev::PluginDataResult>(event)) {
        rules::plugin_data_outcome(c, row, std::move(*e));
      }
      return;
  }
}

// A muted, deafened or suppressed own user, or a server without the bandwidth for voice, must
// not be sent voice.
void voice_safety(Client& c, std::size_t row) {
  const auto& entry = c.servers[row];
  if (entry.connection != ServerEntry::Connection::Connected) return;
  const auto* own = rules::own_user(entry);
  const bool silenced = own != nullptr && (own->muted || own->deafened || own->suppressed);
  // A server that has sent no configuration, or no bandwidth limit, is not treated as narrow.
  const bool narrow = entry.server_config && entry.server_config->max_bandwidth &&
                      *entry.server_config->max_bandwidth < kMinVoiceBandwidth;
  if (silenced || narrow) self_mute_server(c, row);
}

// Asks again for the open conversation's history after an event that may have made it available.
// Runs after the rule, so new bindings and adopted conversations are already in the entry.
void recover_history(Client& c, std::size_t row, const ServerEvent& event) {
  auto& entry = c.servers[row];
  if (event.kind == K::DirectConversations && event.event) {
    const auto* message = std::get_if<ev::ExtensionMessage>(&*event.event);
    const auto* list =
        message ? std::get_if<session::proto::DirectList>(&message->message) : nullptr;
    // A recovery the server has just listed gets a fresh start; the others keep their count.
    for (auto& [id, state] : entry.history_recovery) {
      const bool listed = list && std::ranges::any_of(list->directs, [&](const auto& d) {
                            // The wire id is a byte vector and the stored one has a fixed size, so
                            // the contents are compared; a length mismatch is unequal.
                            return std::ranges::equal(d.conversation, state.conversation);
                          });
      if (listed) state.started_at = entry.recovery_counter;
    }
  }
  // Only what is on screen is fetched here; a selection on another server, or one that no longer
  // exists, asks for nothing.
  if (c.selected_server != entry.id ||
      entry.find_conversation(c.selected_conversation) == nullptr) {
    return;
  }
  rules::queue_status(c, request_conversation_history(c, row, c.selected_conversation));
}

void dispatch(Client& client, std::size_t row, ServerEvent& event, ModelEvent& model) {
  // Whether the comment of the user whose details are shown changes with this state.
  bool comment_changed = false;
  // Compared before the rule runs, because the rule replaces the stored user and takes over the
  // payload.
  if (event.kind == K::UserState) {
    const auto& entry = client.servers[row];
    const auto* e = payload<ev::UserUpdated>(event);
    const auto& target = client.user_details_target;
    if (e != nullptr && target && target->server_id == entry.id &&
        target->session == e->user.session) {
      auto it = entry.users.find(e->user.session);
      // A user not yet in the list counts as changed, since there is no earlier comment to compare
      // with.
      comment_changed = it == entry.users.end() || it->second.comment != e->user.comment;
    }
  }
  const auto kind = event.kind;
  apply(client, row, event, model);
  // Plugin data leaves none of the state below changed, and it can be frequent, so the shared
  // steps are skipped.
  if (kind == K::PluginData || kind == K::PluginDataOutcome) return;
  // Runs after all remaining kinds, because user states, the server configuration and the
  // synchronisation can each make voice unwanted.
  voice_safety(client, row);
  // These three can give the open conversation its server id or complete the connection, after
  // which a history request can succeed.
  if (kind == K::ChannelConversationBound || kind == K::DirectConversations ||
      kind == K::Synchronised) {
    recover_history(client, row, event);
  }
  // A new session starts without the last one's masks: the conversation that stayed open needs
  // its own again, as opening it would have asked.
  if (kind == K::Synchronised) query_open_channel_permissions(client, row);
  if (kind == K::Synchronised || kind == K::ChannelState) request_channel_description(client, row);
  if (kind == K::UserState || kind == K::UserRemoved) {
    // Also called on removal, as the user whose details are shown may be the one who left.
    refresh_user_info(client, row, comment_changed);
  }
}

}  // namespace

// Takes the event by value, so the rules may move out of it. The model payload is lifted out first
// and passed on its own.
void dispatch_event(Client& client, std::size_t row, ServerEvent event) {
  ModelEvent model = std::exchange(event.model, ModelEvent{});
  dispatch(client, row, event, model);
}

void dispatch_event(Client& client, std::size_t row, ServerEventKind kind, ModelEvent model) {
  // No session payload and time 0: of the rules, only those that read the model payload have
  // anything to apply.
  ServerEvent event{kind, std::nullopt, 0};
  dispatch(client, row, event, model);
}

// Names the store for a server's history. Without a certificate hash in the bookmark it depends on
// host and port alone; with one it follows the server's identity, using the bookmark's hash until
// a connection has presented a fingerprint.
std::optional<std::string> storage_server_key(const ServerEntry& entry) {
  const auto& b = entry.bookmark;
  if (!b.certificate_sha256) return core::ids::server_id(b.host, b.port);
  return core::ids::server_key(b, entry.server_key_id.value_or(*b.certificate_sha256));
}

// Empties the timelines but keeps the conversations, with their ids, targets and bindings.
// Positions, end marks and unread counts go together with the rows, since each of them describes
// rows that are gone.
void reset_server_history(Client& client, std::size_t row) {
  auto& entry = client.servers[row];
  entry.history_recovery.clear();
  for (auto& conv : entry.conversations) {
    conv.rows.clear();
    conv.before_seq.reset();
    conv.after_seq.reset();
    conv.missed_newer = false;
    conv.history_start_reached = false;
    conv.history_end_reached = false;
    conv.notices.clear();
    conv.unread = 0;
    conv.has_unread = false;
    conv.read_marker = 0;
    conv.new_below = 0;
  }
  // The token moves only when this server is on screen; a reset in the background leaves the shown
  // history's token alone.
  if (client.selected_server == entry.id) ++client.history_token;
}

// Adds or replaces the channel with this id, so the list holds no second copy of it. Returns
// whether the bookmark changed; for example, the same channel with a new position gives true, and
// sent again unaltered gives false.
bool upsert_cached_channel(core::servers::ServerBookmark& bookmark,
                           const core::servers::CachedChannel& channel) {
  auto& list = bookmark.cached_channels;
  auto it = std::ranges::find(list, channel.id, &core::servers::CachedChannel::id);
  if (it == list.end()) {
    list.push_back(channel);
    return true;
  }
  if (it->name == channel.name && it->parent == channel.parent &&
      it->position == channel.position) {
    return false;
  }
  *it = channel;
  return true;
}

}  // namespace marvek::client::client
