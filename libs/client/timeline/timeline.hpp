#pragma once

// The operations that change a conversation's timeline: inserting a message, applying pages of
// history in either direction, merging stored messages, edits and deletions, confirming or
// failing an own message, trimming, and the two orders of the list.
//
// Time order is stable ascending by (timestamp, seq), a row without seq counting as the largest
// seq, so unnumbered rows follow the numbered rows of their time. Id order is stable ascending by
// message id, rows without one last.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "client/client/model.hpp"
#include "client/timeline/row.hpp"

namespace marvek::client::timeline {

using client::ConversationRecord;

inline constexpr std::size_t kMaxStoredRows = 1'000;


struct EditOutcome {
  enum class Kind : std::uint8_t { Deleted, Edited, NotFound };
  Kind kind = Kind::NotFound;
  std::optional<RowChange> change;  // handed back when not found
};

// What a server page was asked for: kind 2 the messages after `seq`, kind 3 the latest.
struct PageAnchor {
  std::uint8_t kind = 3;
  std::int64_t seq = 0;
};

struct Inserted {
  bool inserted = false;
  std::uint64_t local_id = 0;
};

// A message with the seq of an existing row is dropped as (false, 0).
Inserted insert_row(ConversationRecord& conversation, MessageRecord message);
// Keeps the last n rows of the list.
void keep_newest_rows(ConversationRecord& conversation, std::size_t n);
// Where the older pages before the rows kept go on: the first server sequence number, or for
// rows numbered only by the local history, the first row's local id; none without either.
std::optional<std::int64_t> older_cursor(const ConversationRecord& conversation);
// False, changing nothing, for an older page not asked with the current before_seq.
bool apply_history_page(ConversationRecord& conversation, bool older, std::int64_t requested,
                        std::vector<MessageRecord> messages,
                        std::optional<std::int64_t> next_before);
bool apply_server_page(ConversationRecord& conversation, PageAnchor anchor,
                       std::vector<MessageRecord> messages, std::optional<std::int64_t> next_before,
                       std::optional<std::int64_t> next_after);
// Merges by message id, orders by id and keeps at most 1,000 rows that wait for no answer.
void merge_message_page(ConversationRecord& conversation, std::vector<MessageRecord> messages);
EditOutcome apply_row_edit(ConversationRecord& conversation, std::int64_t message_id,
                           RowChange change);
bool confirm_pending_row(ConversationRecord& conversation, const MessageId& request_id,
                         bool accepted, std::int64_t assigned_id);
void sort_rows_by_message_id(std::vector<MessageRow>& rows);
void sort_rows_by_time(std::vector<MessageRow>& rows);

}  // namespace marvek::client::timeline
