/*
 * Fits history replies into the conversation that asked for them and runs the recovery that
 * fetches what a local history is behind on. A reply first goes through locate_page_target, which
 * drops it unless its identity still matches the open conversation. The newest local page seeds a
 * HistoryRecovery at its highest sequence, and continue_history_recovery then sends one request at
 * a time. Each answer comes in two parts and in a fixed order: the batch of changes sets the scan
 * cursor and end marker, then the page of rows uses them to move the position. The page asks for
 * the next step itself until the position reaches the end marker.
 */
#include "client/chat/history.hpp"

#include <algorithm>
#include <limits>

#include "client/chat/delivery.hpp"
#include "client/chat/requests.hpp"
#include "client/events/dispatch.hpp"
#include "client/timeline/timeline.hpp"

namespace marvek::client::chat {

namespace {

using client::ConnectionNotice;
using client::ConversationRecord;
using client::HistoryRecovery;
using Kind = client::ConversationTarget::Kind;

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The test comes before the sum because unsigned addition wraps: a retry time near the maximum
  // would otherwise turn into a small number and count as due at once.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The same page request, whatever connection or counter it went out under.
bool same_request(const PageContext& a, const PageContext& b) {
  // The anchor tells the steps of one run apart: an answer asked for at 10 does not match a
  // pending request at 15.
  return a.storage_key == b.storage_key && a.conversation == b.conversation &&
         a.server_anchor == b.server_anchor && a.request_token == b.request_token &&
         a.server_history == b.server_history && a.recovery == b.recovery;
}

void timeline_changed(Client& c, const std::string& server_id, std::int32_t conversation,
                      std::int64_t first, std::int64_t second, bool applied) {
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::TimelineChanged;
  n.server_id = server_id;
  n.conversation = conversation;
  n.first = first;
  n.second = second;
  n.applied = applied;
  c.notices.push_back(std::move(n));
}

void status_line(Client& c, std::string text) {
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::StatusLine;
  n.text = std::move(text);
  c.notices.push_back(std::move(n));
}

void sort_by_id_when_server_ordered(const PageContext& identity, ConversationRecord& conv) {
  // Both fields are tested for presence, not value, so the newest page with anchor 0 is sorted
  // too.
  if (identity.server_anchor && identity.conversation_id) {
    timeline::sort_rows_by_message_id(conv.rows);
  }
}

// Null when no recovery was seeded for the conversation. The pointer leads into the entry's map,
// so it must not be kept past an erase of that state.
HistoryRecovery* recovery_of(ServerEntry& entry, const ConversationRecord& conv) {
  auto it = entry.history_recovery.find(conv.id);
  return it == entry.history_recovery.end() ? nullptr : &it->second;
}

// Stops the run: continue_history_recovery refuses a failed state until it is called with reset.
// Position and needs_work stay as they are, so that later run resumes from the same place. Without
// a text the failure is silent.
void fail(Client& c, HistoryRecovery& state, std::optional<std::string_view> text) {
  state.failed = true;
  if (text) status_line(c, std::string(*text));
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> locate_page_target(const Client& c,
                                                                      std::string_view server_id,
                                                                      const PageContext& identity) {
  // 1 to 3.
  if (server_id != identity.server_id || identity.request_token != c.history_token) {
    // A changed history token outdates the requests made under the earlier one.
    return std::nullopt;
  }
  if (c.selected_server != identity.server_id || c.selected_conversation != identity.conversation) {
    return std::nullopt;
  }
  if (identity.server_history && !identity.server_anchor) return std::nullopt;
  // 4.
  auto entry = std::ranges::find(c.servers, identity.server_id, &ServerEntry::id);
  if (entry == c.servers.end()) return std::nullopt;
  auto conv =
      std::ranges::find(entry->conversations, identity.conversation, &ConversationRecord::id);
  if (conv == entry->conversations.end()) return std::nullopt;
  // 5.
  if (identity.server_anchor) {
    // Anchored requests are bound to one connection and one recovery counter. Raising either makes
    // replies still under way miss here. An identity without an anchor skips this block and rests
    // on the token and the selection.
    if (identity.generation != entry->generation ||
        identity.recovery_counter != entry->recovery_counter ||
        client::storage_server_key(*entry) != identity.storage_key) {
      return std::nullopt;
    }
    if (identity.conversation_id &&
        (!identity.server_history || !entry->history || !conv->server_conversation_id ||
         *conv->server_conversation_id != *identity.conversation_id)) {
      return std::nullopt;
    }
  }
  // Positions rather than references; they hold until either vector gains, loses or reorders
  // elements.
  return std::pair{static_cast<std::size_t>(entry - c.servers.begin()),
                   static_cast<std::size_t>(conv - entry->conversations.begin())};
}

void seed_history_recovery(std::vector<ServerEntry>& servers, std::size_t row,
                           std::size_t conversation, const PageContext& identity,
                           const std::vector<MessageRecord>& rows) {
  if (!identity.server_anchor || !identity.conversation_id) return;
  auto& entry = servers[row];
  // States whose conversation is gone, or now has another server id, are dropped here, since their
  // position counts in a sequence that no longer applies.
  std::erase_if(entry.history_recovery, [&](const auto& item) {
    const auto* conv = entry.find_conversation(item.first);
    return conv == nullptr || conv->server_conversation_id != item.second.conversation;
  });
  // Rows without a sequence are skipped: 8, none and 10 start the recovery at 10. An empty page
  // starts it at 0.
  std::int64_t start = 0;
  for (const auto& r : rows) {
    if (r.seq) start = std::max(start, *r.seq);
  }
  HistoryRecovery state;
  // Ties the state to the current counter; continue_history_recovery sends nothing once the two
  // differ.
  state.started_at = entry.recovery_counter;
  state.conversation = *identity.conversation_id;
  state.position = start;
  state.base_position = start;
  // Set even if the server may have nothing newer, because that is known only when a recovery page
  // reaches the end marker.
  state.needs_work = true;
  entry.history_recovery[entry.conversations[conversation].id] = std::move(state);
}

std::optional<std::string> continue_history_recovery(Client& c, std::size_t row,
                                                     std::size_t conversation, bool reset) {
  auto& entry = c.servers[row];
  auto& conv = entry.conversations[conversation];
  HistoryRecovery* state = recovery_of(entry, conv);
  // 1.
  if (reset) {
    // A newer cursor left in place would make the check below refuse the run.
    conv.after_seq.reset();
    conv.missed_newer = false;
    if (state != nullptr) {
      state->received_bytes = 0;
      state->start_time.reset();
      // The position itself survives a reset; the base moves up to it, so progress is measured
      // from the start of this run.
      state->base_position = state->position;
      state->retry_scheduled = false;
      state->failed = false;
      state->steps = 0;
    }
  }
  // 2.
  const bool selected = c.selected_server == entry.id && c.selected_conversation == conv.id;
  // A pending request blocks a second one, which keeps the batch and page of one step from mixing
  // with those of another. A newer cursor also blocks, because the loaded rows then stop short of
  // the newest.
  if (!selected || state == nullptr || !state->needs_work || state->failed || state->pending ||
      state->retry_scheduled || entry.connection != ServerEntry::Connection::Connected ||
      !entry.history || conv.server_conversation_id != state->conversation ||
      state->started_at != entry.recovery_counter || conv.after_seq) {
    return std::nullopt;
  }
  // 3.
  const std::uint64_t now = c.now_ms;
  if (!state->start_time) state->start_time = now;
  // A clock that reads earlier than the start counts as no time passed instead of wrapping to a
  // huge value.
  const std::uint64_t elapsed = now > *state->start_time ? now - *state->start_time : 0;
  // 4 and 5.
  if (state->steps < kMaxRunSteps && state->received_bytes <= kRunAskBytes &&
      elapsed < kRunTimeMs) {
    // The byte limit for asking leaves room for one full batch: 1,732,608 + 2,461,696 is exactly
    // kMaxRunBytes. The step is counted before sending, so a refused request uses one up as well.
    ++state->steps;
    const HistoryRequestKind next{2, static_cast<std::uint64_t>(state->position)};
    return send_history_request(c, row, conversation, next, true);
  }
  // A spent budget pauses the run rather than failing it. At 1,000 ms the retry is due at 1,250,
  // and the flag holds back further steps until it is cleared.
  state->retry_scheduled = true;
  state->retry_at = saturating_add(now, kRetryDelayMs);
  return std::nullopt;
}

void apply_recovery_page(Client& c, std::size_t row, std::size_t conversation, HistoryRows page) {
  auto& entry = c.servers[row];
  auto& conv = entry.conversations[conversation];
  HistoryRecovery* state = recovery_of(entry, conv);
  if (state == nullptr || !state->pending || !same_request(*state->pending, page.identity) ||
      page.anchor_kind != 2 || page.identity.server_anchor != state->position) {
    return;
  }
  // 1.
  state->pending.reset();
  conv.history_requesting = false;
  // Taking the cursor out lets one batch serve one page; apply_recovery_batch refuses a new batch
  // while a cursor is still held.
  const auto cursor = std::exchange(state->scan_cursor, std::nullopt);
  // 2 and 3.
  if (!cursor) return fail(c, *state, kNoScanCursor);
  if (!state->end_marker) return fail(c, *state, std::nullopt);
  // 4.
  const std::int64_t t = *cursor;
  // With u at 10, t at 15 and v at 20, rows 11, 12 and 15 pass. A cursor equal to the position
  // passes only when the end is already reached, since 15, 15 and 20 would ask for the same page
  // again without end. Each row must lie above u and not beyond t.
  const std::int64_t u = state->position;
  const std::int64_t v = *state->end_marker;
  const bool advancing = t >= u && (!page.newest || (*page.newest == t && *page.newest > u)) &&
                         (t >= v || t != u) && page.rows.size() <= kMaxRecoveryRows &&
                         std::ranges::all_of(page.rows, [&](const auto& r) {
                           return r.seq && *r.seq > u && *r.seq <= t;
                         });
  if (!advancing) return fail(c, *state, kNonAdvancing);
  // 5.
  timeline::merge_message_page(conv, std::move(page.rows));
  // The position follows the scan cursor, not the last row, so a stretch without rows is still
  // passed over.
  state->position = t;
  state->needs_work = t < v;
  const bool more = state->needs_work;
  timeline_changed(c, entry.id, conv.id, 2, t, true);
  if (more) {
    // Without reset, so steps, bytes and time add up over the whole run.
    if (auto error = continue_history_recovery(c, row, conversation, false)) {
      status_line(c, std::move(*error));
    }
  }
}

void apply_local_page(Client& c, std::uint64_t origin, HistoryRows page) {
  const auto target = locate_page_target(c, page.identity.server_id, page.identity);
  if (!target) return;
  const auto [row, at] = *target;
  const bool newest = origin == 0;
  // Must run before the rows are moved into the timeline below, as it reads their sequences.
  if (newest) seed_history_recovery(c.servers, row, at, page.identity, page.rows);
  auto& conv = c.servers[row].conversations[at];
  // Cleared even if the page is then not applied, so the conversation does not stay marked as
  // waiting.
  conv.history_requesting = false;
  // Where the server keeps channel history, a channel row's id is the server's: a stored row
  // it never numbered has none, as it had none when it arrived.
  if (c.servers[row].history && conv.target.kind == Kind::Channel) {
    for (auto& r : page.rows) {
      if (!r.seq) r.message_id.reset();
    }
  }
  // The pages after an anchor (2) and around one (3), which a search hit and the walk back
  // towards the newest rows ask for, carry a newer cursor as the server's pages do and are
  // applied as those; taken as an older page they named no older cursor and were dropped.
  const bool applied =
      origin == 2 || origin == 3
          ? timeline::apply_server_page(conv, {static_cast<std::uint8_t>(origin), page.requested},
                                        std::move(page.rows), page.next_before, page.next_after)
          : timeline::apply_history_page(conv, !newest, page.requested, std::move(page.rows),
                                         page.next_before);
  sort_by_id_when_server_ordered(page.identity, conv);
  if (newest) c.follow_newest = true;
  timeline_changed(c, c.servers[row].id, conv.id, static_cast<std::int64_t>(origin), page.page_kind,
                   applied);
}

void apply_server_history_page(Client& c, HistoryRows page) {
  const auto target = locate_page_target(c, page.identity.server_id, page.identity);
  if (!target) return;
  const auto [row, at] = *target;
  // Leaves the requesting flag alone here: apply_recovery_page clears it after matching the page
  // to the pending step.
  if (page.identity.recovery) return apply_recovery_page(c, row, at, std::move(page));
  auto& conv = c.servers[row].conversations[at];
  conv.history_requesting = false;
  const timeline::PageAnchor anchor{page.anchor_kind, page.identity.server_anchor.value_or(0)};
  const bool applied = timeline::apply_server_page(conv, anchor, std::move(page.rows),
                                                   page.next_before, page.next_after);
  sort_by_id_when_server_ordered(page.identity, conv);
  // A page around an anchor moves the view away from the newest rows, so following them stops. A
  // page that was not applied leaves the view as it was.
  if (applied && anchor.kind == 3) {
    conv.new_below = 0;
    c.follow_newest = false;
  }
  timeline_changed(c, c.servers[row].id, conv.id, anchor.kind, anchor.seq, applied);
}

void apply_recovery_batch(Client& c, RecoveryChanges batch) {
  const auto& identity = batch.identity;
  const auto target = locate_page_target(c, identity.server_id, identity);
  if (!target || !identity.server_anchor || !identity.conversation_id || !identity.recovery) {
    return;
  }
  auto& entry = c.servers[target->first];
  HistoryRecovery* state = recovery_of(entry, entry.conversations[target->second]);
  if (state == nullptr || !state->pending || !same_request(*state->pending, identity)) return;
  // 1 and 2.
  if (batch.changes.size() > kMaxBatchChanges) return;
  // The comparison guards the subtraction, which would wrap to an enormous allowance if more than
  // the maximum had been received.
  const std::uint64_t room =
      state->received_bytes > kMaxRunBytes ? 0 : kMaxRunBytes - state->received_bytes;
  if (batch.first < state->position || batch.bytes > kMaxBatchBytes || state->scan_cursor ||
      batch.last < batch.first || batch.bytes > room) {
    return;
  }
  // 3.
  if (!state->end_marker) {
    // The first batch fixes where the run ends. With the marker at 20, a later batch ending at 25
    // is taken but the marker stays at 20, and one ending at 19 is dropped.
    state->end_marker = batch.last;
  } else if (*state->end_marker > batch.last) {
    return;
  }
  // 4 and 5.
  state->scan_cursor = batch.first;
  state->received_bytes += batch.bytes;
  // A copy, because apply_message_change receives the whole client for modification while the name
  // is in use.
  const std::string server_id = entry.id;
  for (auto& change : batch.changes) {
    // The conversation comes from the request, whatever the change itself carried.
    change.conversation = *identity.conversation_id;
    apply_message_change(c, server_id, std::move(change));
  }
}

void apply_server_history_failed(Client& c, std::string_view error, const HistoryRows& page) {
  const auto target = locate_page_target(c, page.identity.server_id, page.identity);
  if (!target) return;
  auto& entry = c.servers[target->first];
  auto& conv = entry.conversations[target->second];
  conv.history_requesting = false;
  if (page.identity.recovery) {
    if (HistoryRecovery* state = recovery_of(entry, conv)) {
      state->pending.reset();
      // Needs_work stays set, so a later call with reset can take the recovery up again.
      state->failed = true;
    }
  }
  status_line(c, "Server history: " + std::string(error));
}

void reset_recovery_states(ServerEntry& entry) {
  for (auto& [id, state] : entry.history_recovery) {
    // An empty start equals no counter, so the run stays blocked until seed_history_recovery
    // replaces the state.
    state.started_at.reset();
    state.scan_cursor.reset();
    state.end_marker.reset();
    state.retry_scheduled = false;
    state.retry_at = 0;
    state.start_time.reset();
    state.pending.reset();
    state.received_bytes = 0;
    state.failed = false;
    state.steps = 0;
    state.base_position = state.position;
    state.needs_work = true;
  }
}

}  // namespace marvek::client::chat
