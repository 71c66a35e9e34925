/*
 * Files an arriving chat message into its conversation and raises what follows from it:
 * notification, sound signal, unread counts, scrolling. Delivery settles an early request result,
 * picks or creates the conversation, and reads the message's contents before the row insertion
 * moves them away. Message changes take a second path: one whose row or conversation is not there
 * waits in the server entry's bounded buffer until a retry finds it or it grows too old. Lookups
 * hand back indices or ids rather than references, since adding a conversation or row may move the
 * others.
 */
#include "client/chat/delivery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "client/call/outgoing.hpp"
#include "client/client/update.hpp"
#include "client/conversation/conversation.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"
#include "client/names.hpp"
#include "client/search/users.hpp"

namespace marvek::client::chat {

namespace {

using client::ConnectionNotice;
using client::ConversationRecord;
using Kind = client::ConversationTarget::Kind;

// Server conversations are told apart by their conversation id, the other kinds by their numeric
// id; targets of different kinds never match.
bool same_target_id(const ConversationTarget& a, const ConversationTarget& b) {
  if (a.kind != b.kind) return false;
  return a.kind == Kind::Server ? a.conversation == b.conversation : a.id == b.id;
}

// The pointer leads into the client's nickname map, so it must be used before that entry is
// erased.
const std::string* nickname(const Client& c, const std::optional<std::string>& hash) {
  if (!hash) return nullptr;
  auto it = c.nicknames.find(*hash);
  return it == c.nicknames.end() ? nullptr : &it->second;
}

std::string sender_label(const Client& c, const std::optional<UserRecord>& sender) {
  if (!sender) return std::string(kDirectMessageLabel);
  if (const auto* n = nickname(c, sender->hash)) return *n;
  return sender->name;
}

// The other party of a direct message: its sender, or for an own message its recipient, the
// user present at the target's session. An own message to a server conversation names none.
// (The sender of an own message is the own user: taken as the peer, it would turn the
// conversation into one with oneself and send what follows there.)
std::optional<UserRecord> other_party(const ServerEntry& entry, const DeliveredMessage& d) {
  if (!d.message.own) return d.sender;
  if (d.target.kind != Kind::User) return std::nullopt;
  const auto it = entry.users.find(d.target.id);
  if (it == entry.users.end()) return std::nullopt;
  return it->second;
}

// The conversation an own message to this user was sent from, while its echo is awaited: an
// echo whose recipient left meanwhile has no recipient to be matched by.
std::optional<std::size_t> sent_from(const Client& c, const ServerEntry& entry,
                                     const ConversationTarget& target) {
  const auto& pending = c.pending_send;
  if (!pending || pending->server_id != entry.id || !pending->conversation) return std::nullopt;
  const auto* echo = std::get_if<client::PendingSend::AwaitingEcho>(&pending->awaiting);
  if (echo == nullptr || !same_target_id(echo->target, target)) return std::nullopt;
  const auto& convs = entry.conversations;
  const auto it = std::ranges::find(convs, *pending->conversation, &ConversationRecord::id);
  if (it == convs.end() || it->target.kind != Kind::User) return std::nullopt;
  // An index stays meaningful where an iterator would not, should the conversation list grow
  // afterwards.
  return static_cast<std::size_t>(it - convs.begin());
}

// Searches from the most specific match to the loosest and creates a conversation only when none
// fits. The order matters: creating earlier would split one exchange over two conversations. A
// channel message whose key matches nothing yields no index, and the delivery is dropped.
std::optional<std::size_t> find_target_conversation(const Client& c, ServerEntry& entry,
                                                    const DeliveredMessage& d,
                                                    const std::optional<UserRecord>& party) {
  auto& convs = entry.conversations;
  // A registered sender's message joins the server conversation with them; an own message stays
  // where it was written.
  if (d.target.kind == Kind::User && d.sender && d.sender->registered_id.value_or(0) != 0) {
    auto it = std::ranges::find_if(convs, [&](const ConversationRecord& conv) {
      return conv.target.kind == Kind::Server && conv.peer &&
             conv.peer->registered_id == d.sender->registered_id;
    });
    if (it != convs.end()) return static_cast<std::size_t>(it - convs.begin());
  }
  auto it = std::ranges::find_if(convs, [&](const ConversationRecord& conv) {
    if (conv.key == d.key) return true;
    // The same user bound under another key: a pending one, or, for a user without a
    // certificate, the name-and-session key of their name before a rename.
    if (!same_target_id(conv.target, d.target) || !conv.peer || !party) return false;
    const bool rebindable = conv.key.starts_with("direct:pending:") ||
                            (!party->hash && !conv.peer->hash && conv.key.starts_with("direct:"));
    // Stamp and session must both agree, so a session number alone does not hand an old
    // conversation to a different user.
    return rebindable && conv.peer->stamp == party->stamp && conv.peer->session == party->session;
  });
  if (it != convs.end()) return static_cast<std::size_t>(it - convs.begin());
  if (d.message.own && d.target.kind == Kind::User) {
    if (const auto at = sent_from(c, entry, d.target)) return at;
  }

  // The name comes from the known party, else the author of a received message, else the recorded
  // peer name of that conversation, and last the generic label.
  if (d.target.kind == Kind::Server) {
    std::string name;
    if (party) {
      name = sender_label(c, party);
    } else if (!d.message.own) {
      name = d.message.author;
    } else if (auto s = entry.direct_conversations.find(d.target.conversation);
               s != entry.direct_conversations.end()) {
      name = s->second.peer_name;
    } else {
      name = std::string(kDirectMessageLabel);
    }
    const auto id =
        client::adopt_server_direct_conversation(entry, d.target.conversation, name, party);
    // Adoption answers with an id, so the position is looked up afresh in the list as it now
    // stands.
    auto at = std::ranges::find(convs, id, &ConversationRecord::id);
    if (at == convs.end()) return std::nullopt;
    return static_cast<std::size_t>(at - convs.begin());
  }
  if (d.target.kind == Kind::User) {
    return add_private_conversation(entry, sender_label(c, party), d.target, party, d.key);
  }
  return std::nullopt;
}

// A plain server's message carries its pictures in its markup, so its one text part never says
// so; the rendered body does.
bool has_image(const MessageRecord& m) {
  const bool part = std::ranges::any_of(m.parts, [](const timeline::ContentPart& p) {
    return p.kind == timeline::ContentPart::Kind::Image;
  });
  return part || (m.document && std::ranges::any_of(m.document->blocks, [](const auto& b) {
                    return std::holds_alternative<ipc::records::block::Image>(b);
                  }));
}

// The author name is looked up among the present users, with the message's sender as fallback. A
// nickname replaces the name of the user found; when nobody is found, the author text stands as it
// came.
std::string shown_sender(const Client& c, const ServerEntry& entry, const DeliveredMessage& d) {
  const UserRecord* fallback = d.sender ? &*d.sender : nullptr;
  const UserRecord* user = search::user_by_name(d.message.author, entry.users, fallback);
  if (user == nullptr) return d.message.author;
  if (const auto* n = nickname(c, user->hash)) return *n;
  return user->name;
}

// Must run before the message is moved into its row, because title, text and image size are all
// read from it.
void notify(Client& c, const ServerEntry& entry, const ConversationRecord& conv,
            const DeliveredMessage& d) {
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::DesktopNotification;
  n.server_id = entry.id;
  n.conversation = conv.id;
  n.items.push_back(fmt::format("{}:{}", entry.id, conv.id));
  const std::string who = shown_sender(c, entry, d);
  // The name is set apart so that an override in it cannot reverse " in " and the channel.
  n.title = conv.target.kind == Kind::Channel
                ? fmt::format("{} in {}", unicode::isolated_bidi(who), conv.title)
                : who;
  n.text = notification_preview(d.message.text);
  // The substitute text appears only when the preview is empty, so a picture with a caption shows
  // the caption.
  if (n.text.empty() && has_image(d.message)) n.text = "Sent an image";
  auto image = std::ranges::find(d.message.parts, timeline::ContentPart::Kind::Image,
                                 &timeline::ContentPart::kind);
  // Carries the size of the first image part. A picture found only in the rendered document has no
  // such part and leaves the field untouched.
  if (image != d.message.parts.end()) n.first = static_cast<std::int64_t>(image->size);
  c.notices.push_back(std::move(n));
}

// Keeps the newest kMaxRows rows. Dropping older ones makes the paging state stale, so the cursor
// is derived again from the remaining rows and the start of the history no longer counts as
// reached.
void trim(ConversationRecord& conv) {
  if (conv.rows.size() <= client::kMaxRows) return;
  conv.rows.erase(conv.rows.begin(),
                  conv.rows.end() - static_cast<std::ptrdiff_t>(client::kMaxRows));
  conv.before_seq = timeline::older_cursor(conv);
  conv.history_start_reached = false;
}

void scroll_to_latest(Client& c, const ServerEntry& entry) {
  c.follow_newest = true;
  client::rules::queue_notice(c, ConnectionNotice::Kind::ScrollToLatest, entry.id);
}

// The count stops at kMaxUnread. The flag is only ever raised here: a later message without a
// mention leaves it set.
void count_unread(ConversationRecord& conv, bool mention) {
  conv.unread = std::min(conv.unread + 1, client::kMaxUnread);
  conv.has_unread = conv.has_unread || mention;
}

// True when the change took effect; false when its row or conversation is not there.
enum class ChangeOutcome { Applied, Ineffective, Missing };
// Takes the change by const reference, so a caller told Missing still holds it whole and can
// buffer it. Any edit outcome other than NotFound posts the notice and counts as applied.
ChangeOutcome try_change(Client& c, ServerEntry& entry, const MessageChange& change) {
  auto conv = std::ranges::find(entry.conversations, std::optional{change.conversation},
                                &ConversationRecord::server_conversation_id);
  if (conv == entry.conversations.end()) return ChangeOutcome::Missing;
  auto outcome = timeline::apply_row_edit(*conv, change.message_id, change.change);
  if (outcome.kind == timeline::EditOutcome::Kind::NotFound) return ChangeOutcome::Missing;
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::MessageChangeApplied;
  n.server_id = entry.id;
  n.conversation = conv->id;
  n.first = change.message_id;
  c.notices.push_back(std::move(n));
  return ChangeOutcome::Applied;
}

}  // namespace

// Runs its steps in a fixed order, since later ones rely on the conversation and flags worked out
// earlier. An empty result means that no row was made; it does not mean that nothing happened, as
// unread counts, signals and notices may have changed.
std::optional<DeliveredRow> deliver_chat_message(Client& c, std::string_view server_id,
                                                 std::uint64_t generation, DeliveredMessage d) {
  // 1.
  const auto row = client::find_server_row(c.servers, server_id, generation);
  if (!row) return std::nullopt;
  auto& entry = c.servers[*row];
  // 2.
  std::optional<timeline::Delivery> early;
  // The request's result can arrive before the message itself. It is then waiting in the entry and
  // is used up here: an accepted one supplies the message id, and clearing the request keeps the
  // row from waiting for an answer that has already come.
  if (d.message.pending_request) {
    if (auto it = entry.delivery_results.find(*d.message.pending_request);
        it != entry.delivery_results.end()) {
      early = it->second.accepted ? timeline::Delivery::Sent : timeline::Delivery::NotSent;
      if (it->second.accepted) d.message.message_id = static_cast<std::int64_t>(it->second.value);
      entry.delivery_results.erase(it);
      d.message.pending_request.reset();
    }
  }
  // 3.
  const std::optional<UserRecord> party = other_party(entry, d);
  const auto at = find_target_conversation(c, entry, d, party);
  if (!at) return std::nullopt;
  auto& conv = entry.conversations[*at];
  // Copied out because the insertion in step 9 moves the message, while step 11 still needs to
  // know whose it was.
  const bool own = d.message.own;
  const bool channel = d.target.kind == Kind::Channel;
  // 4.
  const bool selected = c.selected_server == entry.id && c.selected_conversation == conv.id;
  const bool open = c.window_active && selected;
  const auto* me = client::rules::own_user(entry);
  const bool mentioned = !own && me != nullptr && names::mentions_name(d.message.text, me->name);
  // 5.
  if (!own && c.notifications) {
    // A channel message notifies only when it mentions the own user or belongs to the channel they
    // are in; a private one needs neither. An open conversation suppresses both. So an ordinary
    // message in another channel notifies nobody, yet still sends its signal in step 6.
    const bool in_own_channel =
        me != nullptr && conv.target.kind == Kind::Channel && conv.target.id == me->channel;
    if ((!channel || mentioned || in_own_channel) && !open) notify(c, entry, conv, d);
  }
  // 6.
  if (!own && c.handle) {
    // A mention sends its signal even in the open conversation, where other messages stay silent.
    if (mentioned) {
      c.handle->send_server_signal(entry.id, kSoundPersonalMessage);
    } else if (!open) {
      c.handle->send_server_signal(entry.id,
                                   channel ? kSoundChannelMessage : kSoundPersonalMessage);
    }
  }
  // 7.
  if (d.target.kind == Kind::User && conv.target.kind != Kind::Server) {
    conv.target = d.target;
    // An own message whose recipient has left finds no party and must not erase the known peer; a
    // received message without a sender does clear it.
    if (party || !own) conv.peer = party;
    conv.key = d.key;
  } else if (d.target.kind == Kind::Server && party) {
    conv.peer = party;
  }
  // 8.
  bool mention = false;
  if (!own) {
    // Every received message outside a channel counts as a mention. In a channel only text parts
    // are searched, unlike step 4, which searches the whole message text.
    mention = conv.target.kind != Kind::Channel ||
              (me != nullptr && std::ranges::any_of(d.message.parts, [&](const auto& p) {
                 return p.kind == timeline::ContentPart::Kind::Text &&
                        names::mentions_name(p.text, me->name);
               }));
  }
  // A received call is known by the message that announced it.
  if (d.sender) call::note_call_announcement(entry, d.target, *d.sender, d.message);
  // 9.
  bool accounted = false;
  std::optional<DeliveredRow> made;
  // Such a message is not inserted, only flagged as missed. It still counts as accounted for, so
  // the unread numbers move although no row is returned.
  if (conv.after_seq && d.message.seq) {
    conv.missed_newer = true;
    accounted = true;
  } else {
    // From here on the message is moved from; the rest of the function uses only its target and
    // the values saved earlier. A refused insertion leaves `accounted` false, and then nothing is
    // counted as unread.
    const auto inserted = timeline::insert_row(conv, std::move(d.message));
    accounted = inserted.inserted;
    if (inserted.inserted) {
      auto r = std::ranges::find(conv.rows, inserted.local_id, &timeline::MessageRow::local_id);
      if (r != conv.rows.end()) {
        // Set before the result is built, so the row already shows the early outcome when the
        // caller learns of it.
        if (early) r->delivery = *early;
        made = DeliveredRow{entry.id, conv.id, r->local_id, r->revision};
      }
    }
  }
  // 10.
  if (entry.history && conv.server_conversation_id && conv.target.kind != Kind::User) {
    timeline::sort_rows_by_message_id(conv.rows);
  }
  // 11.
  const bool following = c.follow_newest;
  // Trimming is limited to conversations that are not selected, so rows on display are not cut
  // away. An own message in the selected conversation scrolls to the end even when it made no new
  // row.
  if (!accounted) {
    if (!selected) {
      trim(conv);
    } else if (own) {
      scroll_to_latest(c, entry);
    }
  } else if (own) {
    if (selected) {
      scroll_to_latest(c, entry);
    } else {
      trim(conv);
    }
  } else if (c.window_active && following) {
    // With an active window that follows the newest row, a message in the selected conversation is
    // seen as it arrives and is not counted.
    if (!selected) {
      count_unread(conv, mention);
      trim(conv);
    }
  } else {
    // The window is inactive or scrolled away, so even the selected conversation gains unread
    // messages. `new_below` grows only when it is selected and not following.
    count_unread(conv, mention);
    if (!selected) {
      trim(conv);
    } else if (!following) {
      ++conv.new_below;
    }
  }
  // 12.
  if (d.target.kind != Kind::Channel && entry.status && *entry.status == kRecipientGone) {
    ++entry.revision;
    entry.status.reset();
    entry.timed_status.reset();
    entry.status_mark.reset();
  }
  return made;
}

void apply_message_change(Client& c, std::string_view server_id, MessageChange change) {
  auto it = std::ranges::find(c.servers, server_id, &ServerEntry::id);
  if (it == c.servers.end()) return;
  // The change is moved into the buffer only after the attempt, which must still see it complete.
  if (try_change(c, *it, change) == ChangeOutcome::Missing) {
    buffer_message_change(it->pending_changes, std::move(change), c.now_ms);
  }
}

// When full, the oldest entries make room, so the newest change is always kept.
void buffer_message_change(std::deque<client::PendingChange>& buffer, MessageChange change,
                           std::uint64_t now) {
  while (buffer.size() >= client::kMaxPendingChanges) buffer.pop_front();
  buffer.push_back(
      client::PendingChange{change.conversation, change.message_id, std::move(change.change), now});
}

void retry_pending_changes(Client& c) {
  for (auto& entry : c.servers) {
    if (entry.pending_changes.empty()) continue;
    // The buffer is emptied first, so changes that still fail go into a fresh one and the loop
    // never meets its own additions. Their order is kept.
    auto buffered = std::exchange(entry.pending_changes, {});
    for (auto& p : buffered) {
      // A clock reading earlier than the buffering time gives age 0 instead of a huge unsigned
      // difference.
      const std::uint64_t age = c.now_ms > p.buffered_ms ? c.now_ms - p.buffered_ms : 0;
      if (age > kPendingChangeMs) continue;
      MessageChange change{p.conversation, p.message_id, std::move(p.change)};
      if (try_change(c, entry, change) == ChangeOutcome::Missing) {
        // The original buffering time is kept; a new one would let a change that never finds its
        // row live forever.
        entry.pending_changes.push_back(client::PendingChange{
            change.conversation, change.message_id, std::move(change.change), p.buffered_ms});
      }
    }
  }
}

// Appending may reallocate the list, so references to its conversations must be fetched again
// afterwards, by the returned index.
std::size_t add_private_conversation(ServerEntry& entry, std::string_view name,
                                     const client::ConversationTarget& target,
                                     const std::optional<UserRecord>& sender,
                                     std::string_view key) {
  const std::int32_t id = conversation::free_direct_id(entry.conversations);
  auto conv = conversation::new_direct(name, target, key, id);
  conv.peer = sender;
  entry.conversations.push_back(std::move(conv));
  return entry.conversations.size() - 1;
}

// Folds each run of white space into one space and drops it at both ends: "  a \n b  " becomes "a
// b". The length is counted in decoded characters, not bytes, and the ellipsis comes on top of the
// limit.
std::string notification_preview(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool blank = false;
  bool truncated = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = unicode::decode(text, i);
    const std::string_view bytes = text.substr(i, d.size);
    i += d.size;
    if (unicode::is_white_space(d.scalar)) {
      // A blank is only remembered here and written when a visible character follows; that is how
      // leading and trailing ones vanish.
      blank = !out.empty();
      continue;
    }
    if (d.scalar == U'\u001E') continue;
    // A waiting blank and its character are weighed together. With 159 characters written, both
    // would make 161, so the blank fills the last place and the character is cut.
    const std::size_t need = blank ? 2 : 1;
    if (chars + need > kNotificationChars) {
      // A blank that would be the 161st character is dropped with the rest.
      if (blank && chars < kNotificationChars) {
        out.push_back(' ');
        ++chars;
      }
      truncated = true;
      break;
    }
    if (blank) {
      out.push_back(' ');
      ++chars;
      blank = false;
    }
    out.append(bytes);
    ++chars;
  }
  if (truncated) out += "\u2026";
  return out;
}

}  // namespace marvek::client::chat
