/*
 * Runs both sides of calling on the client model. For the own call, start_call fills
 * client.outgoing_call and sync_outgoing_call sends cards to users who should know of it but are
 * not yet in notified; finish_call_batch takes failed receivers out again. For other users' calls,
 * apply_call_card maintains the entry's received_calls and note_call_announcement links a card to
 * its chat message. Calls that end on either side go to the entry's ring, which call_has_ended
 * searches. A user counts as the same one only while session and stamp both match.
 */
#include "client/call/outgoing.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "client/call/calls.hpp"
#include "client/chat/sending.hpp"
#include "client/events/rules.hpp"

namespace marvek::client::call {

namespace {

using client::ConversationTarget;
using client::ServerEntry;
using Kind = ConversationTarget::Kind;
using core::message_text::CallCard;

constexpr std::string_view kCallsNeedServer =
    "Calls need a connected server without end-to-end encryption.";
constexpr std::string_view kNotConnected = "Not connected.";
constexpr std::string_view kOffline = "They are offline.";
constexpr std::string_view kWhere = "Calls start in your channel or a direct conversation.";
// How the call's chat message begins; the link follows.
constexpr std::string_view kAnnouncement = "Call: ";

bool lists_e2ee(const ServerEntry& entry) {
  return std::ranges::find(entry.capabilities, "e2ee/1") != entry.capabilities.end();
}
// Either sign of encryption is enough to rule calls out: the entry's e2ee flag or the listed
// capability.
bool call_capable(const ServerEntry& entry) {
  return entry.connection == ServerEntry::Connection::Connected && !entry.e2ee &&
         !lists_e2ee(entry);
}

using client::rules::own_user;

// Matches the id and the generation, so the same server on a newer connection is not found. The
// row is written only on success and may be null when the caller does not need it.
ServerEntry* call_entry(client::Client& client, const OutgoingCall& call, std::size_t* row) {
  for (std::size_t i = 0; i < client.servers.size(); ++i) {
    auto& e = client.servers[i];
    if (e.id == call.server_id && e.generation == call.generation) {
      if (row != nullptr) *row = i;
      return &e;
    }
  }
  return nullptr;
}

// Sends to the receivers in batches of 128; the accepted batches with their request ids.
std::vector<std::pair<std::uint64_t, std::vector<Receiver>>> send_batches(
    client::Client& client, std::size_t row, const std::vector<Receiver>& receivers,
    const client::PluginDataRecord& data) {
  std::vector<std::pair<std::uint64_t, std::vector<Receiver>>> accepted;
  // 300 receivers go out as 128, 128 and 44; an empty list sends nothing.
  for (std::size_t at = 0; at < receivers.size(); at += kCallBatch) {
    const auto end = std::min(receivers.size(), at + kCallBatch);
    std::vector<Receiver> batch(receivers.begin() + static_cast<std::ptrdiff_t>(at),
                                receivers.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<native::ReceiverAuthority> checked;
    checked.reserve(batch.size());
    for (const auto& [session, authority] : batch) checked.push_back({session, authority});
    auto sent = client.send_plugin_data(row, std::move(checked), data);
    // A refused batch is left out of the result, so the synchronisation does not count its
    // receivers as notified and tries them again next time.
    if (sent) accepted.emplace_back(*sent, std::move(batch));
  }
  return accepted;
}

// Whether the sender of an open card still holds it: present with that authority and, for a
// channel card, still in that channel.
bool still_valid(const ServerEntry& entry, const ReceivedCall& call) {
  const auto it = entry.users.find(call.sender);
  if (it == entry.users.end() || it->second.stamp != call.sender_authority) return false;
  // A direct card survives its sender's change of channel; a channel card does not.
  return call.target.kind != Kind::Channel || it->second.channel == call.target.id;
}

}  // namespace

std::optional<client::PluginDataRecord> call_card_plugin_data(const CallCard& card) {
  // Receivers decode the card before acting on it; one they would refuse is never sent.
  auto bytes = core::message_text::encode_call_card(card);
  if (!bytes || !core::message_text::decode_call_card(*bytes)) return std::nullopt;
  return client::PluginDataRecord{std::string(core::message_text::kCallCardDataId),
                                  std::move(*bytes)};
}

// Every check comes before the earlier call is touched, so a refused start leaves a running call
// as it was.
Result<void, std::string> start_call(client::Client& client, std::size_t row,
                                     const ConversationTarget& target, std::string link) {
  if (row >= client.servers.size()) return tl::unexpected(std::string(kNotConnected));
  const auto& entry = client.servers[row];
  if (!call_capable(entry)) return tl::unexpected(std::string(kCallsNeedServer));
  const auto* own = own_user(entry);
  if (own == nullptr) return tl::unexpected(std::string(kNotConnected));
  std::uint64_t peer_authority = 0;
  if (target.kind == Kind::Channel && target.id == own->channel) {
    // the own channel
  } else if (target.kind == Kind::User && target.id != own->session) {
    const auto peer = entry.users.find(target.id);
    if (peer == entry.users.end()) return tl::unexpected(std::string(kOffline));
    // Remembered so that a later synchronisation notices when the peer has left, even if another
    // user then holds the same session number.
    peer_authority = peer->second.stamp;
  } else {
    return tl::unexpected(std::string(kWhere));
  }
  // Must run before the new call is stored, because it ends whatever client.outgoing_call holds.
  end_outgoing_call(client);
  const auto& e = client.servers[row];
  OutgoingCall call;
  call.server_id = e.id;
  call.generation = e.generation;
  call.link = std::move(link);
  call.peer_authority = peer_authority;
  call.target = target;
  client.outgoing_call = std::move(call);
  sync_outgoing_call(client);
  return {};
}

// May be repeated after any change to users or connection: with nothing new, the set of fresh
// receivers is empty and no card goes out.
void sync_outgoing_call(client::Client& client) {
  if (!client.outgoing_call) return;
  std::size_t row = 0;
  auto* entry = call_entry(client, *client.outgoing_call, &row);
  const auto* own = entry != nullptr ? own_user(*entry) : nullptr;
  if (own == nullptr) {
    client.outgoing_call.reset();  // the connection it belonged to is gone
    return;
  }
  auto& call = *client.outgoing_call;
  // An ordered set, because set_difference below needs sorted input.
  std::set<Receiver> wanted;
  bool lost = false;
  if (call.target.kind == Kind::User) {
    const auto peer = entry->users.find(call.target.id);
    if (peer == entry->users.end() || peer->second.stamp != call.peer_authority) {
      lost = true;
    } else {
      wanted.emplace(call.target.id, call.peer_authority);
    }
  } else if (call.target.kind == Kind::Channel && own->channel == call.target.id) {
    for (const auto& [session, user] : entry->users) {
      // Skips the own user and users with stamp 0, who have no authority to address a card to.
      if (session != own->session && user.channel == call.target.id && user.stamp != 0) {
        wanted.emplace(session, user.stamp);
      }
    }
  } else {
    lost = true;
  }
  // A call is lost when its direct peer is gone or replaced, or when the own user has left the
  // channel. The entry is still connected to the same generation here, so unlike above the call is
  // recorded and end cards are attempted.
  if (lost || !call_capable(*entry)) {
    end_outgoing_call(client);
    return;
  }
  const auto kind =
      call.target.kind == Kind::User ? CallCard::Kind::DirectCall : CallCard::Kind::ChannelCall;
  const auto data = call_card_plugin_data(CallCard{kind, call.link});
  std::vector<std::pair<std::uint64_t, std::vector<Receiver>>> accepted;
  if (data) {
    std::vector<Receiver> fresh;
    // With 2/102 and 3/103 wanted and 2/102 notified, only 3/103 is fresh. A user back under a new
    // stamp is fresh as well.
    std::ranges::set_difference(wanted, call.notified, std::back_inserter(fresh));
    accepted = send_batches(client, row, fresh, *data);
  }
  auto& c = *client.outgoing_call;
  // Users who left are forgotten, so they get the card again on their return and no end card while
  // away.
  std::erase_if(c.notified, [&](const Receiver& r) { return !wanted.contains(r); });
  for (auto& [request, batch] : accepted) {
    // Copies the receivers before the next line moves the batch away. The batch stays filed under
    // its request id so that a failure can be traced to its receivers.
    c.notified.insert(batch.begin(), batch.end());
    c.batches.insert_or_assign(request, std::move(batch));
  }
  // The chat message waits while another send is pending and is tried again at the next
  // synchronisation. Moving to 2 before sending keeps later passes from posting it twice.
  if (c.announce == 1 && !client.pending_send) {
    c.announce = 2;
    const auto send_target = c.target.kind == Kind::User
                                 ? ::marvek::client::chat::SendTarget::user(c.target.id)
                                 : ::marvek::client::chat::SendTarget::channel(c.target.id);
    (void)::marvek::client::chat::send_message(client, row, send_target, "Call: " + c.link);
  }
}

void end_outgoing_call(client::Client& client) {
  // The slot is emptied first, so the call is over for the model even when its connection is gone,
  // and a second call does nothing.
  auto call = std::exchange(client.outgoing_call, std::nullopt);
  if (!call) return;
  std::size_t row = 0;
  auto* entry = call_entry(client, *call, &row);
  if (entry == nullptr) return;
  push_ended_call(*entry, call->link, call->target, EndedCall::Origin::Own, 0);
  // An end card needs no link: apply_call_card finds the call by sender and stamp.
  const auto data = call_card_plugin_data(CallCard{CallCard::Kind::Ended, {}});
  if (!data) return;
  const std::vector<Receiver> receivers(call->notified.begin(), call->notified.end());
  (void)send_batches(client, row, receivers, *data);
}

// The pointers lead into the entry's received_calls and must not be kept across anything that adds
// or removes cards. An unknown row gives an empty list.
std::vector<const ReceivedCall*> call_state_for(const client::Client& client, std::size_t row,
                                                const ConversationTarget& target) {
  std::vector<const ReceivedCall*> out;
  if (row >= client.servers.size()) return out;
  const auto& entry = client.servers[row];
  for (const auto& call : entry.received_calls) {
    if (call.target == target && still_valid(entry, call)) out.push_back(&call);
  }
  return out;
}

bool call_has_ended(const client::Client& client, std::size_t row, const ConversationTarget& target,
                    std::string_view link, const client::MessageRow& message) {
  if (row >= client.servers.size()) return false;
  const auto& entry = client.servers[row];
  const auto* own = own_user(entry);
  // A message without the own flag still counts as own when its author id equals the own
  // registered id; an id missing on either side does not match.
  const bool own_message =
      message.own || (own != nullptr && own->registered_id && message.author_id &&
                      *own->registered_id == *message.author_id);
  return std::ranges::any_of(entry.ended_calls, [&](const EndedCall& ended) {
    if (ended.target != target || ended.link != link) return false;
    if (ended.origin == EndedCall::Origin::Own) return own_message;
    // Both ids must exist, so a received call that was never tied to a message marks none as
    // ended.
    return ended.message_id && message.message_id &&
           *ended.message_id == static_cast<std::uint64_t>(*message.message_id);
  });
}

void note_call_announcement(ServerEntry& entry, const ConversationTarget& target,
                            const client::UserRecord& sender,
                            const timeline::MessageRecord& message) {
  // Only another user's ordinary chat message with a server id and a single part can announce a
  // call.
  if (message.own || !message.message_id || message.kind != timeline::kChatKind ||
      message.parts.size() != 1) {
    return;
  }
  const timeline::ContentPart& part = message.parts.front();
  if (part.kind != timeline::ContentPart::Kind::Text || !part.text.starts_with(kAnnouncement)) {
    return;
  }
  // The whole rest of the text is compared with the card's link, so any text added after the link
  // prevents a match.
  const std::string_view link = std::string_view(part.text).substr(kAnnouncement.size());
  const auto it = std::ranges::find_if(entry.received_calls, [&](const ReceivedCall& c) {
    return c.sender == sender.session && c.sender_authority == sender.stamp && c.target == target &&
           c.link == link;
  });
  // The first matching message wins; a card that already has an id keeps it.
  if (it != entry.received_calls.end() && !it->message_id) {
    it->message_id = static_cast<std::uint64_t>(*message.message_id);
  }
}

void end_received_call(client::Client& client, std::size_t row, const ConversationTarget& target,
                       std::string_view link, std::uint32_t sender,
                       std::uint64_t sender_authority) {
  if (row >= client.servers.size()) return;
  auto& entry = client.servers[row];
  // All four values must match, so a request for a card that has since been replaced leaves the
  // newer one open.
  const auto it = std::ranges::find_if(entry.received_calls, [&](const ReceivedCall& c) {
    return c.sender == sender && c.sender_authority == sender_authority && c.target == target &&
           c.link == link;
  });
  if (it == entry.received_calls.end()) return;
  // Moved out before the erase, which invalidates the iterator, and still needed for the ring.
  auto call = std::move(*it);
  entry.received_calls.erase(it);
  push_ended_call(entry, std::move(call.link), call.target, EndedCall::Origin::Received,
                  call.sender_authority, call.message_id);
}

void apply_call_card(client::Client& client, std::size_t row,
                     const session::connection::event::PluginData& data) {
  if (row >= client.servers.size() || data.data_id != core::message_text::kCallCardDataId) return;
  auto& entry = client.servers[row];
  auto card = core::message_text::decode_call_card(data.payload);
  if (!card) return;
  const auto sender = entry.users.find(data.sender);
  // The stamp must be the one the user has now, so a card from an earlier holder of the session
  // number is dropped, as is a card from the own session.
  if (sender == entry.users.end() || sender->second.stamp != data.sender_stamp ||
      data.sender == entry.own_session) {
    return;
  }
  auto& calls = entry.received_calls;
  if (card->kind == CallCard::Kind::Ended) {
    // Link and target are not compared, since a sender holds at most one card.
    const auto it = std::ranges::find_if(calls, [&](const ReceivedCall& c) {
      return c.sender == data.sender && c.sender_authority == data.sender_stamp;
    });
    if (it == calls.end()) return;
    auto call = std::move(*it);
    calls.erase(it);
    push_ended_call(entry, std::move(call.link), call.target, EndedCall::Origin::Received,
                    call.sender_authority, call.message_id);
    return;
  }
  // The card does not name its conversation: a channel call belongs to the channel the sender is
  // in now, a direct call to the conversation with the sender.
  const auto target = card->kind == CallCard::Kind::ChannelCall
                          ? ConversationTarget::channel(sender->second.channel)
                          : ConversationTarget::user(data.sender);
  // The sender resends its card to users it forgot, as after a channel change; the same call
  // keeps the message that announced it.
  std::optional<std::uint64_t> message_id;
  // One pass does three things: it removes the sender's previous card, saves that card's message
  // id if the call is the same, and clears other senders' cards that are no longer valid.
  std::erase_if(calls, [&](const ReceivedCall& c) {
    if (c.sender != data.sender) return !still_valid(entry, c);
    if (c.sender_authority == data.sender_stamp && c.target == target && c.link == card->link) {
      message_id = c.message_id;
    }
    return true;
  });
  // Checked after the removal, so a sender who replaces a card still fits into a full list, while
  // a new sender's card is dropped.
  if (calls.size() >= kMaxReceivedCalls) return;
  calls.push_back({std::move(card->link), data.sender_stamp, target, data.sender, message_id});
}

bool finish_call_batch(client::Client& client, std::size_t row,
                       const session::connection::event::PluginDataResult& result) {
  if (!client.outgoing_call || row >= client.servers.size()) return false;
  auto& call = *client.outgoing_call;
  const auto& entry = client.servers[row];
  // A result from another server or an earlier connection is not this call's.
  if (entry.id != call.server_id || entry.generation != call.generation) return false;
  const auto it = call.batches.find(result.request);
  if (it == call.batches.end()) return false;
  if (result.failure) {
    // The receivers leave notified before the batch is erased, because the loop reads them from
    // it.
    for (const auto& r : it->second) call.notified.erase(r);
    call.batches.erase(it);
  }
  return true;
}

}  // namespace marvek::client::call
