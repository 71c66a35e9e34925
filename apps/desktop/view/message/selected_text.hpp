#pragma once

// The text selected across the messages of the open conversation: which messages take part,
// which part of each message's blocks, and how the pieces of one message are joined. Also
// each message's share of the selection as its document sees it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "client/timeline/row.hpp"
#include "state/desktop.hpp"
#include "view/message/message_state.hpp"

namespace marvek::desktop::view {

// The key a message's text stamps on the positions it hands out: its send time. What the
// selection covers and in which order it is copied follows the rows instead (`selected_rows`):
// send times need not follow them (a conversation kept in server order, a sender's clock, one
// millisecond shared, a merged page).
std::int64_t message_order_key(const client::timeline::MessageRow& row);

// The render entry of a message, or the default one.
const MessageRenderEntry& render_entry(const MessageViewState& state, std::uint64_t message_id);

// The selection as the timeline shows it: every position stands where its message stands in
// `rows`, then by block and offset, so it runs between the rows pressed and dragged to. None
// when a position's message is no longer among the rows.
struct SelectedRows {
  std::size_t first = 0;  // the row of `start`
  std::size_t last = 0;   // the row of `end`
  TextPosition start;
  TextPosition end;
};
std::optional<SelectedRows> selected_rows(const TimelineTextSelection& selection,
                                          std::span<const client::timeline::MessageRow> rows);

// The message's part of the selection as (block, offset) pairs; none when it has no share.
// By the rows: the row at `index`.
std::optional<DocumentSelection> selection_share(const SelectedRows& selected, std::size_t index);
std::optional<DocumentSelection> selection_share(const TimelineTextSelection& selection,
                                                 std::span<const client::timeline::MessageRow> rows,
                                                 std::size_t index);
// By the stamped keys, for a caller without the rows.
std::optional<DocumentSelection> selection_share(const TimelineTextSelection& selection,
                                                 std::int64_t order_key, std::uint64_t message_id);

// Yields, row by row, the non-empty selected text of each selected message in order.
class SelectedMessageTexts {
 public:
  SelectedMessageTexts(const TimelineTextSelection& selection,
                       std::span<const client::timeline::MessageRow> rows,
                       const MessageViewState& state);
  std::optional<std::string> next();

 private:
  std::span<const client::timeline::MessageRow> rows_;
  const MessageViewState& state_;
  std::optional<SelectedRows> selected_;
  std::size_t at_ = 0;
};

inline std::optional<std::string> next_selected_message_text(SelectedMessageTexts& texts) {
  return texts.next();
}

// The selected text of one message's document from (from_block, from_offset) to (to_block,
// to_offset); empty when nothing of it is selected.
std::string selected_document_text(const PreparedDocument& document, std::uint64_t from_block,
                                   std::uint64_t from_offset, std::uint64_t to_block,
                                   std::uint64_t to_offset);

// The selected conversation's selected text, the messages' texts joined with "\n"; none when
// nothing is selected or the result is empty.
std::optional<std::string> selected_text(const state::Desktop& desktop);

// The plain text of a message document, as accessible labels and the message menu use it.
std::string timeline_entry_text(const PreparedDocument& document);

}  // namespace marvek::desktop::view
