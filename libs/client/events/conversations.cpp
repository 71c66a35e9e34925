/*
 * Applies conversation-related server events to the model: bindings, history notices, delivery
 * results, read states, typing, direct conversations, activity lines and plugin data. Each rule
 * turns the wire's byte id into a fixed-size one, finds the record bound to it and updates that;
 * malformed ids are dropped. Anything the shell must show or open leaves as a notice in the
 * client's queue. Several rules treat the open conversation apart, because its unread count must
 * not rise while it is being read.
 */
#include <fmt/format.h>

#include <algorithm>

#include "client/call/outgoing.hpp"
#include "client/client/status.hpp"
#include "client/conversation/conversation.hpp"
#include "client/direct/direct.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"
#include "client/names.hpp"
#include "client/plugin/plugin_data.hpp"
#include "client/share/share.hpp"
#include "client/timeline/timeline.hpp"

namespace marvek::client::client {

namespace {

using Notice = ConnectionNotice::Kind;

// Only an exact length is accepted, so the copy fills the whole id and cannot run past it.
std::optional<ConversationId> conversation_id(const Bytes& bytes) {
  if (bytes.size() != ConversationId{}.size()) return std::nullopt;
  ConversationId id{};
  std::ranges::copy(bytes, id.begin());
  return id;
}

// Compares against an optional holding the id, so a conversation without a server id never
// matches.
ConversationRecord* bound_to(ServerEntry& entry, const ConversationId& id) {
  auto it = std::ranges::find(entry.conversations, std::optional{id},
                              &ConversationRecord::server_conversation_id);
  return it == entry.conversations.end() ? nullptr : &*it;
}

// The values are unsigned, so a read position at or past the latest must give 0 before the
// subtraction could wrap. With latest 10 and read 7 the count is 3; large gaps stop at kMaxUnread.
std::uint64_t unread_of(std::uint64_t latest, std::uint64_t read) {
  return read >= latest ? 0 : std::min(latest - read, kMaxUnread);
}

DirectSummary summary_of(const session::proto::Direct& d, const ConversationId& id) {
  DirectSummary s;
  s.id = id;
  s.peer_name = d.name;
  s.latest = d.head;
  s.read = d.read;
  s.peer_id = d.user_id;
  return s;
}

// The user of the account, when present, and the name the conversation shows.
std::pair<std::optional<UserRecord>, std::string> direct_peer(const Client& c,
                                                              const ServerEntry& entry,
                                                              const DirectSummary& s) {
  // Account 0 is the wire's default, which names nobody: never the SuperUser's account.
  for (const auto& [session, user] : entry.users) {
    if (s.peer_id != 0 && user.registered_id == s.peer_id) {
      return {user, rules::shown_name(c, user)};
    }
  }
  // An absent peer is shown by the name the server gave; an empty name is taken as an account that
  // no longer exists.
  return {std::nullopt, s.peer_name.empty() ? std::string("Deleted user") : s.peer_name};
}

// Decides whether rows may be put in message id order: the server must keep history, the
// conversation must be bound to it and not be a session-bound one. With fewer than two rows there
// is nothing to sort.
bool timeline_by_id(const ServerEntry& entry, const ConversationRecord& conv) {
  return entry.history && conv.server_conversation_id &&
         conv.target.kind != ConversationTarget::Kind::User && conv.rows.size() >= 2;
}

// The message id of a row the user sent: the request id the timeline waits on.
bool take_delivery(ServerEntry& entry, const MessageId& message, bool accepted,
                   std::uint64_t value) {
  // A result does not say which conversation it belongs to, so each is tried until one has a
  // pending row for the message; the rest are not touched.
  for (auto& conv : entry.conversations) {
    if (!timeline::confirm_pending_row(conv, message, accepted, static_cast<std::int64_t>(value))) {
      continue;
    }
    // The confirmed row has just taken its final id, which may place it elsewhere among the rows.
    if (timeline_by_id(entry, conv)) timeline::sort_rows_by_message_id(conv.rows);
    return true;
  }
  return false;
}

}  // namespace

namespace rules {

void conversation_notice(ServerEntry& entry, const ConversationNoticeEvent& e) {
  if (auto* conv = bound_to(entry, e.conversation)) {
    conversation::push_notice(*conv, e.text, e.time_ms, true);
  }
}

void conversation_info(ServerEntry& entry, ConversationInfoEvent&& e) {
  for (auto& conv : entry.conversations) {
    // Copies here, because the same info is moved into the map below; the two steps cannot be
    // swapped.
    if (conv.server_conversation_id == e.conversation) conv.info = e.info;
  }
  auto& map = entry.server_conversations;
  // The cap stops new ids only: a conversation already in the map is still updated when the map is
  // full.
  if (map.size() < kMaxServerConversations || map.contains(e.conversation)) {
    map.insert_or_assign(e.conversation, std::move(e.info));
  }
}

// Handles a channel gaining, changing or losing its server conversation. An id of the wrong length
// counts as no binding and clears the earlier one.
void channel_bound(Client& c, std::size_t row, const ev::ChannelInfoChanged& e) {
  auto& entry = c.servers[row];
  const auto id = conversation_id(e.info.conversation);
  const bool bound = id.has_value();
  // A channel's conversation id is its channel number, so the selection can be compared before any
  // record is found.
  const auto channel = static_cast<std::int32_t>(e.channel);
  const bool open = c.selected_server == entry.id && c.selected_conversation == channel;
  if (open && bound && entry.e2ee) open_end_to_end_conversation(c, row, *id, true, 0);
  std::optional<ConversationInfo> info;
  // The info may have arrived before the binding; conversation_info kept it in this map for that
  // case.
  if (bound) {
    if (auto it = entry.server_conversations.find(*id); it != entry.server_conversations.end()) {
      info = it->second;
    }
  }
  // A recovery for the same conversation goes on, counted from now. One for another conversation,
  // or for a channel now unbound, has lost its object and is dropped.
  if (auto it = entry.history_recovery.find(channel); it != entry.history_recovery.end()) {
    if (bound && it->second.conversation == *id) {
      it->second.started_at = entry.recovery_counter;
    } else {
      entry.history_recovery.erase(it);
    }
  }
  auto* conv = channel_conversation(entry, e.channel);
  if (conv == nullptr) return;
  // Set before the history request below, so that the request sees the new binding. An empty id
  // unbinds the channel.
  conv->server_conversation_id = id;
  conv->info = std::move(info);
  // Skipped when the end was reached or a request is under way, so that a repeated binding does
  // not ask twice.
  if (open && !conv->history_end_reached && !conv->history_requesting) {
    queue_status(c, request_open_conversation_history(c));
  }
}

// Settles a sent message. On acceptance value is the server's sequence number; on refusal it is 0
// and reason holds the text for the status line.
void delivery_result(Client& c, std::size_t row, const MessageId& message, bool accepted,
                     std::uint64_t value, const std::string* reason) {
  if (reason != nullptr) {
    set_server_status(c.servers[row], fmt::format("A message was not sent: {}", *reason));
  }
  auto& entry = c.servers[row];
  if (!take_delivery(entry, message, accepted, value)) {
    // No row waits on this message now, so the result is kept under its id; a later result for the
    // same id replaces it.
    entry.delivery_results.insert_or_assign(message, DeliveryResult{accepted, value});
  }
}

void channel_unread(Client& c, std::size_t row, const ev::ChannelReadState& e) {
  auto& entry = c.servers[row];
  auto* conv = channel_conversation(entry, e.channel);
  // The open conversation keeps its count; the server's read state may lag behind what is on
  // screen.
  if (conv == nullptr || (c.selected_server == entry.id && c.selected_conversation == conv->id)) {
    return;
  }
  conv->unread = unread_of(e.head, e.read);
}

void typing(Client& c, std::size_t row, const session::proto::Typing& e) {
  auto& entry = c.servers[row];
  const auto id = conversation_id(e.conversation);
  // Drops the own user's typing, sessions not present and malformed ids.
  if (entry.own_session == e.session || !entry.users.contains(e.session) || !id) return;
  auto* conv = bound_to(entry, *id);
  if (conv == nullptr) return;
  // At the limit new typists are ignored, while those already listed can still refresh their time.
  if (conv->typing.size() >= kMaxTypingUsers && !conv->typing.contains(e.session)) return;
  conv->typing[e.session] = c.now_ms;
}

// Takes the server's list of direct conversations. An entry gets a conversation record only if it
// has one already or holds unread messages; the others are just remembered, so that a later start
// can find them.
void direct_conversations(Client& c, std::size_t row, const session::proto::DirectList& e) {
  for (const auto& d : e.directs) {
    const auto id = conversation_id(d.conversation);
    if (!id) continue;
    auto& entry = c.servers[row];
    auto summary = summary_of(d, *id);
    // With read 5 and latest 5 and no bound record, only the summary is stored; with latest 6 a
    // conversation appears with one unread.
    if (bound_to(entry, *id) != nullptr || summary.read < summary.latest) {
      auto [user, name] = direct_peer(c, entry, summary);
      const auto conversation = adopt_server_direct_conversation(entry, *id, name, user);
      if (auto* conv = entry.find_conversation(conversation)) {
        // The marker only moves forward, so an older list cannot take back what was read since.
        conv->read_marker = std::max(conv->read_marker, static_cast<std::int64_t>(summary.read));
        if (!(c.selected_server == entry.id && c.selected_conversation == conv->id)) {
          conv->unread = unread_of(summary.latest, summary.read);
          conv->has_unread = summary.read < summary.latest;
        }
      }
    }
    // Moved last, since the steps above still read the summary.
    entry.direct_conversations.insert_or_assign(*id, std::move(summary));
  }
}

// Answers a request to open a direct conversation. A reply nobody waits for still records the
// conversation, but does not bring it to the front.
void direct_reply(Client& c, std::size_t row, const session::proto::DirectOpened& e) {
  auto& entry = c.servers[row];
  bool open = false;
  if (auto it = c.pending_opens.find(e.request_id); it != c.pending_opens.end()) {
    // The id belongs to another server or to an earlier connection of this one, so the reply is
    // ignored and the waiting entry stays.
    if (it->second.server_id != entry.id || it->second.generation != entry.generation) return;
    open = it->second.open;
    // Erased before the reply is examined, so one without a conversation ends the wait as well.
    c.pending_opens.erase(it);
  }
  if (!e.direct) return;
  const auto id = conversation_id(e.direct->conversation);
  if (!id) return;
  auto summary = summary_of(*e.direct, *id);
  // The peer is worked out before the next line moves the summary away.
  auto [user, name] = direct_peer(c, entry, summary);
  entry.direct_conversations.insert_or_assign(*id, std::move(summary));
  const auto conversation = adopt_server_direct_conversation(entry, *id, name, user);
  if (open) {
    ConnectionNotice n;
    n.kind = Notice::OpenConversation;
    n.server_id = entry.id;
    n.conversation = conversation;
    c.notices.push_back(std::move(n));
  }
}

void share_refusal(Client& c, std::size_t row, const session::proto::Error& e) {
  // An installed handler replaces the share code; whichever runs returns true when the refusal was
  // its own.
  if (c.calls.share_refusal ? c.calls.share_refusal(c, row, e)
                            : share::apply_share_error(c, row, e)) {
    return;
  }
  // Not about a share: the error may refuse a waiting direct conversation, matched by request id,
  // server and connection.
  auto it = c.pending_opens.find(e.request_id);
  const auto& entry = c.servers[row];
  if (it == c.pending_opens.end() || it->second.server_id != entry.id ||
      it->second.generation != entry.generation) {
    return;
  }
  // Taken out first, because the erase invalidates the iterator.
  const auto pending = std::move(it->second);
  c.pending_opens.erase(it);
  if (!pending.open || !entry.users.contains(pending.session)) return;
  // The server would not open one, so the user gets a local conversation instead, provided the
  // peer is still present.
  if (auto conversation = open_local_direct_conversation(c, row, pending.session)) {
    ConnectionNotice n;
    n.kind = Notice::OpenConversation;
    n.server_id = c.servers[row].id;
    n.conversation = *conversation;
    c.notices.push_back(std::move(n));
  }
}

void read_marker(ServerEntry& entry, const session::proto::ReadMarker& e) {
  const auto id = conversation_id(e.conversation);
  if (!id) return;
  auto* conv = bound_to(entry, *id);
  if (conv == nullptr) return;
  // A late marker with a lower number leaves the stored one as it is.
  conv->read_marker = std::max(conv->read_marker, static_cast<std::int64_t>(e.seq));
  conv->unread = 0;
  conv->has_unread = false;
}

void activity_line(Client& c, std::size_t row, ev::ActivityLine&& e) {
  auto& entry = c.servers[row];
  auto channels = std::move(e.channels);
  // Only the first mention counts as the subject of the line, and it needs a certificate hash to
  // be compared with the friends.
  const bool about_friend = e.kind != session::connection::ActivityKind::Other &&
                            !e.mentions.empty() && e.mentions.front().hash &&
                            c.friends.contains(*e.mentions.front().hash);
  // Lines without a channel, and lines about a friend, also go to channel 0 and the own channel,
  // so they are seen where the user is.
  if (channels.empty() || about_friend) {
    channels.push_back(0);
    if (auto mine = own_channel(entry)) channels.push_back(*mine);
  }
  // Unique removes only neighbours, so the sort must come first. A user in channel 0 gives 0, 0,
  // which becomes one 0 and one notice.
  std::ranges::sort(channels);
  channels.erase(std::ranges::unique(channels).begin(), channels.end());

  std::vector<names::MentionSpan> spans;
  spans.reserve(e.mentions.size());
  for (const auto& m : e.mentions) spans.push_back({m.hash, m.start, m.end});
  // The spans refer to positions in the original text, so the nicknames go in once, before the
  // text is handed to the channels.
  const auto text = names::apply_nicknames(e.text, spans, c.nicknames);
  for (const auto channel : channels) {
    if (auto* conv = channel_conversation(entry, channel)) {
      conversation::push_notice(*conv, text, e.time_ms, false);
    }
  }
  // A desktop notification is for a friend connecting, and only while the window is not the active
  // one.
  if (about_friend && e.kind == session::connection::ActivityKind::Connected &&
      c.friend_notifications && !c.window_active) {
    ConnectionNotice n;
    n.kind = Notice::DesktopNotification;
    n.server_id = entry.id;
    n.items = {fmt::format("{}:friends", entry.id)};
    n.text = text;
    n.title = entry.name;
    c.notices.push_back(std::move(n));
  }
}

namespace {
// Carries the connection's generation along, so that data can be told apart from that of a later
// connection.
void queue_plugin_data(Client& c, const ServerEntry& entry, PluginDataNotice::Value value) {
  push_plugin_data_notice(c, {entry.id, entry.generation, std::move(value)});
}
}  // namespace

void plugin_data(Client& c, std::size_t row, ev::PluginData&& e) {
  const auto& entry = c.servers[row];
  const auto* own = own_user(entry);
  // Data is dropped until the connection is complete and the own user is known with a non-zero
  // stamp.
  if (entry.connection != ServerEntry::Connection::Connected || own == nullptr || own->stamp == 0) {
    return;
  }
  if (e.data_id == "marvek/call") {
    const auto sender = entry.users.find(e.sender);
    // A session number can pass to another user, so the stamp must also agree with the one the
    // data was sent under. The own user's cards are skipped.
    if (sender != entry.users.end() && e.sender != *entry.own_session &&
        sender->second.stamp == e.sender_stamp) {
      if (c.calls.apply_call_card) {
        c.calls.apply_call_card(c, row, e);
      } else {
        call::apply_call_card(c, row, e);
      }
    }
    // Call cards end here even when ignored, so plugins do not see them.
    return;
  }
  // The marvek/ prefix is kept for the client's own messages; other such ids do not reach plugins
  // either.
  if (!c.plugin_data_enabled || e.data_id.starts_with("marvek/")) return;
  queue_plugin_data(c, entry, std::move(e));
}

void plugin_data_outcome(Client& c, std::size_t row, ev::PluginDataResult&& e) {
  // The result may belong to a batch of call cards; only what the call code does not claim is
  // passed on to plugins.
  if (c.calls.finish_call_batch ? c.calls.finish_call_batch(c, row, e)
                                : call::finish_call_batch(c, row, e)) {
    return;
  }
  queue_plugin_data(c, c.servers[row], std::move(e));
}

}  // namespace rules
}  // namespace marvek::client::client
