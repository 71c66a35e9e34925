/*
 * Keeps a conversation's rows and its paging cursors in step. Messages and pages enter through
 * insert_row or insert_older, which drop what is already shown and place the rest by time; edits
 * and deletions end in apply_change, whether they come alone, in a merged page or from the
 * server's copy of an own message. A first or latest page erases the rows it covers before
 * inserting, because a duplicate is dropped, not updated. Pages that continue from a cursor are
 * refused with false unless that cursor is still current.
 */
#include "client/timeline/timeline.hpp"

#include <algorithm>
#include <limits>

namespace marvek::client::timeline {

namespace {

// The binary searches and the is_sorted checks share this key with the time sort; a different key
// in one of them would misplace rows.
std::pair<std::int64_t, std::int64_t> time_key(const MessageRow& row) {
  return {row.timestamp, row.seq.value_or(std::numeric_limits<std::int64_t>::max())};
}

// The seq of the first row that has one.
std::optional<std::int64_t> first_seq(const std::vector<MessageRow>& rows) {
  auto it = std::ranges::find_if(rows, [](const MessageRow& r) { return r.seq.has_value(); });
  return it == rows.end() ? std::nullopt : it->seq;
}

// Looks at each row because time order is not seq order: (5, 9) stands before (10, 7), yet 9 is
// the largest.
std::optional<std::int64_t> largest_seq(const std::vector<MessageRow>& rows) {
  std::optional<std::int64_t> out;
  for (const auto& r : rows) {
    if (r.seq && (!out || *r.seq > *out)) out = r.seq;
  }
  return out;
}

// Leaves the records moved from, so callers read the page's seqs beforehand.
void insert_all(ConversationRecord& conversation, std::vector<MessageRecord>& messages) {
  for (auto& m : messages) insert_row(conversation, std::move(m));
}

// A message without a server sequence is known by its local id: the live row and the local
// history's copy of one message must not both show (a reconnect reloads the newest page).
bool already_shown(const std::vector<MessageRow>& rows, const MessageRecord& message) {
  return std::ranges::any_of(rows, [&](const MessageRow& r) {
    // A numbered message is compared by seq alone: a local id of 42 on an unnumbered row does not
    // block seq 42.
    if (message.seq) return r.seq == message.seq;
    // A message with neither number is never taken for a duplicate.
    return message.message_id.has_value() && !r.seq && r.message_id == message.message_id;
  });
}

// An older page's rows go before the shown rows of the same time: the page is older than what
// is shown, and a stable insert after its equals would put replies above what they answer.
void insert_older(ConversationRecord& conversation, std::vector<MessageRecord>& messages) {
  auto& rows = conversation.rows;
  // The binary search below needs time order. A list that merge_message_page left in id order goes
  // through insert_row instead, which re-sorts it.
  if (!std::ranges::is_sorted(rows, {}, time_key)) {
    insert_all(conversation, messages);
    return;
  }
  std::vector<MessageRow> page;
  page.reserve(messages.size());
  for (auto& m : messages) {
    if (already_shown(rows, m)) continue;
    page.push_back(message_row(std::move(m)));
  }
  std::ranges::stable_sort(page, {}, time_key);
  // Going backwards with lower_bound puts each row before its equals, including the page row
  // placed just before it, so the page keeps its own order. With 5 shown and 3, 4 of the same time
  // arriving, 4 goes in first, then 3: 3, 4, 5.
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    auto at = std::ranges::lower_bound(rows, time_key(*it), {}, time_key);
    rows.insert(at, std::move(*it));
  }
}

// Each applied change raises the revision and drops the preview mark. A deletion applies whatever
// the row's state; an edit with the same edited_ms as the last one still applies.
void apply_change(MessageRow& row, const RowChange& change) {
  if (const auto* deletion = std::get_if<RowDeletion>(&change)) {
    row.kind = deletion->kind;
    row.kind_value = deletion->kind_value;
    // A deletion without a time keeps a time the row already has.
    if (deletion->deleted_ms) row.deleted_ms = deletion->deleted_ms;
    row.parts.clear();
    row.text.clear();
    row.offer.reset();
    row.document.reset();
    row.preview_mark = kNoPreview;
    row.delivery = Delivery::None;
    ++row.revision;
    return;
  }
  const auto& edit = std::get<RowEdit>(change);
  // An edit of what is no chat message, or one older than the last applied, is stale.
  if (row.kind != kChatKind || (row.edited_ms && *row.edited_ms > edit.edited_ms)) return;
  // The offer is derived from the text, so it has to be derived anew with each edit.
  row.offer = parse_offer(edit.text, edit.parts);
  row.text = edit.text;
  row.parts = edit.parts;
  row.document = edit.document;
  row.preview_mark = kNoPreview;
  row.edited_ms = edit.edited_ms;
  ++row.revision;
}

}  // namespace

void sort_rows_by_time(std::vector<MessageRow>& rows) {
  std::ranges::stable_sort(rows, {}, time_key);
}

void sort_rows_by_message_id(std::vector<MessageRow>& rows) {
  if (rows.size() < 2) return;
  std::ranges::stable_sort(rows, [](const MessageRow& a, const MessageRow& b) {
    // Two rows without an id compare as equal, which the sort needs for a valid ordering and which
    // leaves them in their present order.
    if (!a.message_id || !b.message_id) return a.message_id.has_value() && !b.message_id;
    return *a.message_id < *b.message_id;
  });
}

Inserted insert_row(ConversationRecord& conversation, MessageRecord message) {
  auto& rows = conversation.rows;
  if (already_shown(rows, message)) return {};
  MessageRow row = message_row(std::move(message));
  // Read before the row is moved into the list.
  const auto id = row.local_id;
  // On a list already in time order an insert after its equals is the stable re-sort of the
  // appended row; a list in id order is re-sorted whole.
  if (std::ranges::is_sorted(rows, {}, time_key)) {
    auto at = std::ranges::upper_bound(rows, time_key(row), {}, time_key);
    rows.insert(at, std::move(row));
  } else {
    rows.push_back(std::move(row));
    sort_rows_by_time(rows);
  }
  return {true, id};
}

// Newest means last in the list, in whichever order it stands. When nothing is trimmed, the cursor
// and the start flag stay as they are.
void keep_newest_rows(ConversationRecord& conversation, std::size_t n) {
  auto& rows = conversation.rows;
  if (rows.size() <= n) return;
  rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(n));
  if (n == 0) return;
  // Before the first row kept, not the first of the list, which would pass over the rows
  // trimmed here.
  if (auto cursor = older_cursor(conversation)) {
    conversation.before_seq = cursor;
    // The trimmed rows are older history that can be loaded again.
    conversation.history_start_reached = false;
  }
}

std::optional<std::int64_t> older_cursor(const ConversationRecord& conversation) {
  const auto& rows = conversation.rows;
  if (auto seq = first_seq(rows)) return seq;
  // Local ids serve as a cursor only without a server conversation id; an unnumbered first row may
  // still have none, and the result is then empty.
  if (!conversation.server_conversation_id && !rows.empty()) return rows.front().message_id;
  return std::nullopt;
}

bool apply_history_page(ConversationRecord& conversation, bool older, std::int64_t requested,
                        std::vector<MessageRecord> messages,
                        std::optional<std::int64_t> next_before) {
  if (older) {
    // An empty before_seq equals no number, so once the start is reached older pages are refused
    // too.
    if (conversation.before_seq != requested) return false;
  } else {
    // A window detached from the live end (around a search hit, not a gap after a reconnect) is
    // replaced, not joined: its rows would stand under the newest ones with the history between
    // them missing. The rule below finds only rows with a server number; a plain server's local
    // history has none.
    if (conversation.after_seq && !conversation.missed_newer) {
      std::erase_if(conversation.rows,
                    [](const MessageRow& r) { return !r.seq && !r.pending_request; });
    }
    conversation.history_end_reached = true;
    conversation.after_seq.reset();
    conversation.missed_newer = false;
    // The newest time and the largest seq may belong to different messages, so both bounds are
    // kept. With (50, 9) and (20, 2) in the page, shown rows (40, 3) and (50, 9) go, while (60,
    // 10) and unnumbered rows stay.
    std::optional<std::pair<std::int64_t, std::int64_t>> newest;
    std::optional<std::int64_t> largest;
    for (const auto& m : messages) {
      if (!m.seq) continue;
      const std::pair key{m.timestamp, *m.seq};
      if (!newest || key > *newest) newest = key;
      if (!largest || *m.seq > *largest) largest = m.seq;
    }
    // A page without numbered messages covers nothing and erases nothing.
    if (newest) {
      std::erase_if(conversation.rows, [&](const MessageRow& r) {
        return r.seq && std::pair{r.timestamp, *r.seq} <= *newest && *r.seq <= *largest;
      });
    }
  }
  if (older) {
    insert_older(conversation, messages);
  } else {
    insert_all(conversation, messages);
  }
  conversation.before_seq = next_before;
  conversation.history_start_reached = !next_before.has_value();
  return true;
}

bool apply_server_page(ConversationRecord& conversation, PageAnchor anchor,
                       std::vector<MessageRecord> messages, std::optional<std::int64_t> next_before,
                       std::optional<std::int64_t> next_after) {
  if (anchor.kind == 2) {
    // Only the page that continues from the current after_seq may join; an empty after_seq matches
    // none.
    if (conversation.after_seq != anchor.seq) return false;
    insert_all(conversation, messages);
    if (next_after) {
      conversation.after_seq = next_after;
    } else if (conversation.missed_newer && !conversation.rows.empty()) {
      // The server had no more, but newer messages were missed meanwhile, so paging goes on from
      // the largest seq now held. The flag is cleared below, so a following empty page can end the
      // walk.
      conversation.after_seq = largest_seq(conversation.rows);
    } else {
      conversation.after_seq.reset();
    }
    conversation.missed_newer = false;
    conversation.history_end_reached = !conversation.after_seq.has_value();
    return true;
  }
  if (anchor.kind != 3) return false;
  if (next_after) {
    conversation.rows.clear();  // detached from the live end
  } else {
    std::optional<std::int64_t> largest;
    for (const auto& m : messages) {
      if (m.seq && (!largest || *m.seq > *largest)) largest = m.seq;
    }
    // Compares by seq alone: with 10 as the page's largest, a shown 8 is replaced by the page and
    // a shown 12 stays, as do unnumbered rows.
    if (largest) {
      std::erase_if(conversation.rows,
                    [&](const MessageRow& r) { return r.seq && *r.seq <= *largest; });
    }
  }
  insert_all(conversation, messages);
  conversation.before_seq = next_before;
  conversation.after_seq = next_after;
  conversation.history_start_reached = !next_before.has_value();
  conversation.history_end_reached = !next_after.has_value();
  conversation.missed_newer = false;
  return true;
}

void merge_message_page(ConversationRecord& conversation, std::vector<MessageRecord> messages) {
  auto& rows = conversation.rows;
  for (auto& m : messages) {
    if (!m.message_id || rows.empty()) {
      insert_row(conversation, std::move(m));
      continue;
    }
    // The id is known to be present here, so this cannot match rows without one.
    auto it = std::ranges::find(rows, m.message_id, &MessageRow::message_id);
    if (it == rows.end()) {
      insert_row(conversation, std::move(m));
    } else if (m.kind != kChatKind) {
      // A stored message that is no longer a chat message is applied as a deletion. One that is
      // neither deleted nor edited leaves the shown row untouched.
      apply_change(*it, RowDeletion{m.kind, m.kind_value, m.deleted_ms});
    } else if (m.edited_ms) {
      apply_change(*it, RowEdit{std::move(m.text), std::move(m.parts), *m.edited_ms,
                                std::move(m.document)});
    }
  }
  sort_rows_by_message_id(rows);
  // Rows waiting for an answer neither count toward the limit nor get removed by it.
  auto stored = static_cast<std::size_t>(
      std::ranges::count_if(rows, [](const MessageRow& r) { return !r.pending_request; }));
  if (stored <= kMaxStoredRows) return;
  std::size_t excess = stored - kMaxStoredRows;
  bool removed_numbered = false;
  // The list is in id order, so counting the excess down from the front removes the lowest ids:
  // 1,003 stored rows lose the first three.
  std::erase_if(rows, [&](const MessageRow& r) {
    if (excess == 0 || r.pending_request) return false;
    --excess;
    removed_numbered = removed_numbered || r.seq.has_value();
    return true;
  });
  if (removed_numbered) {
    conversation.before_seq = first_seq(rows);
    conversation.history_start_reached = false;
  }
}

// The outcome tells which kind of change met its row, not whether it took effect: a stale edit
// also reports Edited.
EditOutcome apply_row_edit(ConversationRecord& conversation, std::int64_t message_id,
                           RowChange change) {
  auto it =
      std::ranges::find(conversation.rows, std::optional{message_id}, &MessageRow::message_id);
  if (it == conversation.rows.end()) return {EditOutcome::Kind::NotFound, std::move(change)};
  const bool deletion = std::holds_alternative<RowDeletion>(change);
  apply_change(*it, change);
  return {deletion ? EditOutcome::Kind::Deleted : EditOutcome::Kind::Edited, std::nullopt};
}

bool confirm_pending_row(ConversationRecord& conversation, const MessageId& request_id,
                         bool accepted, std::int64_t assigned_id) {
  auto& rows = conversation.rows;
  auto pending = std::ranges::find(rows, std::optional{request_id}, &MessageRow::pending_request);
  if (pending == rows.end()) return false;
  // Erasing the copy shifts rows and invalidates the iterator, so the row is found again by this
  // id, which no change touches.
  const auto local_id = pending->local_id;
  std::optional<MessageRow> copy;
  if (accepted) {
    // The server's copy can be in the list before the acknowledgement; both stand for one message,
    // and the pending row is the one that stays.
    auto other = std::ranges::find_if(rows, [&](const MessageRow& r) {
      return r.local_id != local_id && r.message_id == assigned_id;
    });
    if (other != rows.end()) {
      copy = *other;
      const auto other_id = other->local_id;
      std::erase_if(rows, [&](const MessageRow& r) { return r.local_id == other_id; });
    }
  }
  auto& row = *std::ranges::find(rows, local_id, &MessageRow::local_id);
  // With the request cleared, a second answer to it finds no row and returns false.
  row.pending_request.reset();
  if (!accepted) {
    row.delivery = Delivery::NotSent;
    return true;
  }
  row.seq = assigned_id;
  row.message_id = assigned_id;
  row.delivery = Delivery::Sent;
  // Runs after the state is set to Sent, because a deletion has to reset it to None.
  if (copy) {
    if (copy->kind != kChatKind) {
      apply_change(row, RowDeletion{copy->kind, copy->kind_value, copy->deleted_ms});
    } else if (copy->edited_ms) {
      apply_change(row, RowEdit{std::move(copy->text), std::move(copy->parts), *copy->edited_ms,
                                std::move(copy->document)});
    }
  }
  return true;
}

}  // namespace marvek::client::timeline
