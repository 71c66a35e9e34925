/*
 * Decides where a page of history comes from, the server or the local store, and keeps the timed
 * bookkeeping around it: recovery timeouts, typing notices and read markers. A request for the
 * newest page turns into a recovery step while that conversation's recovery still needs work; any
 * other plain request first drops the open conversation's pending recovery page. Each request is
 * stamped with an identity holding the server's generation and recovery counter, and the timeout
 * pass raises that counter to set old requests apart from new ones. Servers and conversations are
 * addressed by position without a range check, so callers must pass positions that are valid now.
 */
#include "client/chat/requests.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/chat/checks.hpp"
#include "client/chat/history.hpp"
#include "client/client/status.hpp"
#include "client/events/dispatch.hpp"

namespace marvek::client::chat {

namespace {

using client::ConnectionNotice;
using client::ConversationRecord;
using client::ServerEntry;
using Kind = client::ConversationTarget::Kind;
using AnchorKind = native::HistoryPosition::Kind;

// The test subtracts instead of adding, so it cannot wrap itself: with b = 5, any a above max - 5
// gives max.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Clamps before the cast, because a value above the signed maximum would otherwise turn into a
// negative sequence.
std::int64_t as_sequence(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// Kinds above 3 are treated like 3, a page around the value.
native::HistoryPosition server_position(HistoryRequestKind request) {
  const std::int64_t n = as_sequence(request.value);
  switch (request.kind) {
    case 0:
      return {AnchorKind::Latest, 0};
    case 1:
      return {AnchorKind::Before, n};
    case 2:
      return {AnchorKind::After, n};
    default:
      return {AnchorKind::Around, n};
  }
}

// The local store is given no separate anchor for the newest page: kind 0 becomes Older without a
// sequence, and kind 1 is Older with one.
native::storage::PageAnchor local_anchor(HistoryRequestKind request) {
  using K = native::storage::PageAnchor::Kind;
  const std::int64_t n = as_sequence(request.value);
  switch (request.kind) {
    case 0:
      return {K::Older, std::nullopt};
    case 1:
      return {K::Older, n};
    case 2:
      return {K::Newer, n};
    default:
      return {K::Around, n};
  }
}

void status_line(Client& c, std::string text) {
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::StatusLine;
  n.text = std::move(text);
  c.notices.push_back(std::move(n));
}

// Looks up without inserting, so asking about a conversation that has no recovery does not create
// one.
client::HistoryRecovery* recovery_of(ServerEntry& entry, std::int32_t conversation) {
  auto it = entry.history_recovery.find(conversation);
  return it == entry.history_recovery.end() ? nullptr : &it->second;
}

// The open conversation's recovery page, which a plain request makes stale.
void drop_open_pending_page(Client& c) {
  const auto open = client::open_conversation_position(c);
  if (!open) return;
  auto& entry = c.servers[open->first];
  if (auto* state = recovery_of(entry, entry.conversations[open->second].id)) {
    state->pending.reset();
  }
}

}  // namespace

std::optional<std::string> request_open_conversation_history(Client& c,
                                                             HistoryRequestKind request) {
  const auto open = client::open_conversation_position(c);
  if (!open) return std::nullopt;
  return request_conversation_history(c, open->first, open->second, request);
}

std::optional<std::string> request_conversation_history(Client& c, std::size_t server,
                                                        std::size_t conversation,
                                                        HistoryRequestKind request) {
  auto& entry = c.servers[server];
  const auto* state = recovery_of(entry, entry.conversations[conversation].id);
  // Only a newest-page request is turned into a recovery step. Paging before, after or around a
  // sequence goes out as a plain request even while recovery has work left.
  if (request.kind == 0 && state != nullptr && state->needs_work) {
    return continue_history_recovery(c, server, conversation, true);
  }
  drop_open_pending_page(c);
  return send_history_request(c, server, conversation, request, false);
}

std::optional<std::string> send_history_request(Client& c, std::size_t server,
                                                std::size_t conversation,
                                                HistoryRequestKind request, bool recovery) {
  auto& entry = c.servers[server];
  auto& conv = entry.conversations[conversation];
  // 1.
  auto storage_key = client::storage_server_key(entry);
  // Leaving here changes nothing: the requesting flag is not yet set, and the caller sees the same
  // empty result as for a request that went out.
  if (!storage_key) return std::nullopt;
  // 2.
  const bool server_history =
      entry.history && conv.server_conversation_id && conv.target.kind != Kind::User;
  // 3.
  conv.history_requesting = true;
  // Only a newest-page request forgets this position; pages before, after or around leave it as it
  // was.
  if (request.kind == 0) conv.before_seq.reset();
  // The identity travels with the request and comes back with the rows, so an answer can be
  // compared with the counters and token of the moment it was asked for. The server conversation
  // and anchor are filled in only for server history.
  native::PageContext identity;
  identity.server_id = entry.id;
  identity.conversation = conv.id;
  if (server_history) {
    identity.server_anchor = as_sequence(request.value);
    identity.conversation_id = conv.server_conversation_id;
  }
  identity.storage_key = *storage_key;
  identity.generation = entry.generation;
  identity.recovery_counter = entry.recovery_counter;
  identity.request_token = c.history_token;
  identity.server_history = server_history;
  identity.recovery = recovery;
  // 4.
  auto* state = recovery ? recovery_of(entry, conv.id) : nullptr;
  // Recorded before the handle is called; a refusal below has to take it back.
  if (state != nullptr) state->pending = identity;
  // 5 to 7.
  std::optional<std::string> refused;
  if (server_history) {
    // A missing handle counts as a refusal with the busy text, so it passes through the same
    // rollback as a handle that says no.
    if (!c.handle) {
      refused = native::DeliveryError::history_busy().message();
    } else if (auto sent = c.handle->request_history_page(entry.id, *conv.server_conversation_id,
                                                          identity, server_position(request));
               !sent) {
      refused = sent.error().message();
    }
  } else if (entry.history && conv.target.kind == Kind::Channel && request.kind < 2) {
    // Here the server keeps history but the channel has no server conversation id, or the first
    // branch would have been taken. Newest and older pages are then not read from the local store:
    // the flag is cleared and nothing is asked. Kinds 2 and 3 still go to the local store.
    conv.history_requesting = false;
    return std::nullopt;
  } else {
    native::storage::LoadPage load;
    load.anchor = local_anchor(request);
    load.requester_key = conv.key;
    load.server = *storage_key;
    load.channel = conv.key;
    load.requester.origin = request.kind;
    load.requester.requested = as_sequence(request.value);
    load.requester.context = identity;
    if (!c.handle) {
      refused = native::DeliveryError::history_busy().message();
    } else if (auto sent = c.handle->load_history_page(std::move(load)); !sent) {
      refused = sent.error();
    }
  }
  // 8.
  if (refused) {
    // No answer will come for a refused request, so the flag must not stay set. A recovery step is
    // also marked failed.
    conv.history_requesting = false;
    if (state != nullptr) {
      state->pending.reset();
      state->failed = true;
    }
  }
  return refused;
}

// Works in two passes. The first ends the overdue recoveries of each server and either schedules a
// retry or gives up; the second restarts a due retry, but only for the open conversation. Retries
// of other conversations stay scheduled until one of them is open on a later tick.
bool expire_recovery_requests(Client& c, std::uint64_t now) {
  bool changed = false;
  bool gave_up = false;
  for (auto& entry : c.servers) {
    // 1.
    const bool timed_out = std::ranges::any_of(entry.history_recovery, [&](const auto& item) {
      const auto& state = item.second;
      // Checking that now is past the start first keeps the unsigned subtraction from wrapping
      // when the clock reads earlier than the start.
      return state.pending && state.start_time && now > *state.start_time &&
             now - *state.start_time > kRunTimeMs - 1;
    });
    if (!timed_out) continue;
    // 2.
    changed = true;
    // The counter belongs to the whole server, so one overdue recovery ends every pending one of
    // that server. Requests already out carry the old number, and the handle is told the new one.
    ++entry.recovery_counter;
    if (c.handle) c.handle->mark_history_current(entry.id, entry.recovery_counter);
    for (auto& [id, state] : entry.history_recovery) {
      // Done before the pending check, so recoveries that are idle at this moment also move to the
      // new counter.
      if (state.started_at) state.started_at = entry.recovery_counter;
      if (!state.pending) continue;
      state.pending.reset();
      state.scan_cursor.reset();
      // Progress since the run began decides. With base 100 and position 140 a retry is scheduled;
      // with both at 140 the recovery fails.
      if (state.base_position < state.position) {
        state.retry_scheduled = true;
        state.retry_at = saturating_add(now, kRetryDelayMs);
      } else {
        state.failed = true;
        gave_up = true;
      }
    }
    // Plain requests carry the old counter too, so their flags are cleared along with those of the
    // recoveries.
    for (auto& conv : entry.conversations) conv.history_requesting = false;
  }
  // 3.
  if (gave_up) status_line(c, std::string(kRecoveryTimedOut));
  // 4.
  if (const auto open = client::open_conversation_position(c)) {
    auto& entry = c.servers[open->first];
    auto* state = recovery_of(entry, entry.conversations[open->second].id);
    // The retry gets fresh step, byte and time budgets. Moving the base up to the current position
    // means another timeout earns a further retry only if this run advances.
    if (state != nullptr && state->retry_scheduled && now >= state->retry_at) {
      state->retry_scheduled = false;
      state->steps = 0;
      state->received_bytes = 0;
      state->start_time.reset();
      state->base_position = state->position;
      // Set before the step, so whatever reads the model's clock from there sees this tick's time.
      c.now_ms = now;
      if (auto error = continue_history_recovery(c, open->first, open->second, false)) {
        status_line(c, std::move(*error));
      }
      changed = true;
    }
  }
  return changed;
}

void refresh_typing_state(Client& c, bool has_text) {
  // 1.
  if (!has_text || !c.send_typing) {
    // Forgetting the last notice ends the spacing, so text typed after the field was emptied can
    // be announced at once.
    c.typing_notice.reset();
    return;
  }
  // 2 and 3.
  const auto open = client::open_conversation_position(c);
  if (!open) return;
  auto& entry = c.servers[open->first];
  const auto& conv = entry.conversations[open->second];
  if (!client::has_capability(entry, "typing/1") || !entry.history ||
      !conv.server_conversation_id || conv.target.kind == Kind::User) {
    return;
  }
  // 4.
  if (conv.target.kind == Kind::Channel) {
    const auto mask = channel_mask(entry, conv.target.id);
    // An unknown mask does not block the notice; only a known one without the text permission
    // does.
    if (mask && (*mask & kTextMessagePermission) == 0) {
      return;
    }
  }
  // 5.
  const std::uint64_t now = c.now_ms;
  // The spacing holds per conversation. After a notice at 10,000 ms the next waits until 13,000,
  // while switching to another conversation sends at once.
  if (const auto& last = c.typing_notice; last && last->server_id == entry.id &&
                                          last->conversation == conv.id && now >= last->sent_ms &&
                                          now - last->sent_ms < kTypingSpacingMs) {
    return;
  }
  // 6.
  if (!c.handle) return;
  // Recorded only when the handle accepts it, so a refused notice is tried again on the next call.
  if (c.handle->send_client_command(
          entry.id, native::client_command::TypingNotice{*conv.server_conversation_id})) {
    c.typing_notice = Client::TypingNotice{entry.id, conv.id, now};
  }
}

void send_read_marker(Client& c) {
  // 1.
  if (!c.window_active || !c.follow_newest) return;
  const auto open = client::open_conversation_position(c);
  if (!open) return;
  auto& entry = c.servers[open->first];
  auto& conv = entry.conversations[open->second];
  // 2.
  if (const auto* state = recovery_of(entry, conv.id); state != nullptr && state->needs_work) {
    return;
  }
  // 3.
  conv.unread = 0;
  conv.has_unread = false;
  // 4.
  std::optional<std::int64_t> highest;
  // Takes the maximum over all rows instead of trusting the last one, skipping rows without an id:
  // 5, none, 9, 7 gives 9.
  for (const auto& r : conv.rows) {
    if (r.message_id && (!highest || *r.message_id > *highest)) highest = r.message_id;
  }
  if (!highest || *highest < 0) return;
  // 5.
  if (!entry.history || *highest <= conv.read_marker) return;
  // 6.
  native::ClientCommand command;
  const auto id = static_cast<std::uint64_t>(*highest);
  // The argument order differs: the message id comes first for a channel and second for a server
  // conversation. Conversations with a user send no marker.
  if (conv.target.kind == Kind::Channel) {
    command = native::client_command::MarkChannelRead{id, conv.target.id};
  } else if (conv.target.kind == Kind::Server) {
    command = native::client_command::MarkConversationRead{conv.target.conversation, id};
  } else {
    return;
  }
  // 7: recorded before it goes, so a refusal is not retried until a newer message.
  conv.read_marker = *highest;
  if (c.handle) (void)c.handle->send_client_command(entry.id, std::move(command));
}

}  // namespace marvek::client::chat

namespace marvek::client::client {

std::optional<std::string> request_open_conversation_history(Client& client) {
  // The empty request is kind 0, the newest page, so this call may also continue a recovery.
  return chat::request_open_conversation_history(client, {});
}

std::optional<std::string> request_conversation_history(Client& client, std::size_t row,
                                                        std::int32_t conversation) {
  // Translates a conversation id to its position in the list. An unknown id gives the same empty
  // result as a request that went out.
  auto& convs = client.servers[row].conversations;
  auto it = std::ranges::find(convs, conversation, &ConversationRecord::id);
  if (it == convs.end()) return std::nullopt;
  return chat::request_conversation_history(client, row,
                                            static_cast<std::size_t>(it - convs.begin()), {});
}

bool expire_recovery_requests(Client& client, std::uint64_t now) {
  return chat::expire_recovery_requests(client, now);
}

}  // namespace marvek::client::client
