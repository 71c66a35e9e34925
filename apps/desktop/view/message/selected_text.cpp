/*
 * Turns a text selection that may span several messages into plain text, and tells for one message
 * which part of it is selected. The selection's three positions are first resolved to row indices
 * with a start and an end, then each row in that range gets its share as block and offset bounds,
 * and the share is cut out of the message's prepared document. The pieces that are not empty are
 * joined with line breaks. Nothing here changes the desktop state; only the walk over the selected
 * messages keeps a place of its own.
 */
#include "view/message/selected_text.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "selection/selection.hpp"

namespace marvek::desktop::view {
namespace {

// As an end block it lies past every real block, so each block runs to its own end and the end
// offset paired with it is never read.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// Whether a cut at byte `at` leaves UTF-8 characters whole. The text's end counts, anything past
// it does not: in the two-byte "é", 0 and 2 are boundaries and 1 is not.
bool on_boundary(const std::string& text, std::uint64_t at) {
  if (at >= text.size()) return at == text.size();
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::uint32_t break_count_before(const PreparedDocument& document, std::size_t block) {
  if (block == 0) return 1;
  if (const auto* b = std::get_if<prepared::Break>(&document.blocks[block - 1])) return b->count;
  return 1;
}

// A message's share once it is known to lie in the selection, and whether the start and the
// end lie in it.
std::optional<DocumentSelection> share_within(const TextPosition& start, const TextPosition& end,
                                              bool starts_here, bool ends_here) {
  // A message the selection runs right through keeps these bounds and is taken whole.
  DocumentSelection share{0, 0, kAll, kAll};
  if (starts_here) {
    share.start_block = start.block;
    share.start_offset = start.offset;
  }
  if (ends_here) {
    share.end_block = end.block;
    share.end_offset = end.offset;
  }
  // Block and offset compare as a pair, so an empty or reversed range gives no share.
  if (std::pair{share.start_block, share.start_offset} >=
      std::pair{share.end_block, share.end_offset})
    return std::nullopt;
  return share;
}

std::optional<std::size_t> row_of(std::span<const client::timeline::MessageRow> rows,
                                  std::uint64_t message_id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].local_id == message_id) return i;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t message_order_key(const client::timeline::MessageRow& row) { return row.timestamp; }

// The reference points into `state`, so it lasts only as long as the entry it names.
const MessageRenderEntry& render_entry(const MessageViewState& state, std::uint64_t message_id) {
  const auto it = state.render_cache.find(message_id);
  return it == state.render_cache.end() ? state.default_entry : it->second;
}

// The unit first pressed stays selected whichever way the drag goes. With "world" of "hello world"
// as anchor (6 to 11), a focus at 2 gives 2 to 11, and a focus at 8 still gives 6 to 11. If any of
// the three messages is not among `rows`, there is no result.
std::optional<SelectedRows> selected_rows(const TimelineTextSelection& selection,
                                          std::span<const client::timeline::MessageRow> rows) {
  const std::optional<std::size_t> anchor_start = row_of(rows, selection.anchor_start.message_id);
  const std::optional<std::size_t> anchor_end = row_of(rows, selection.anchor_end.message_id);
  const std::optional<std::size_t> focus = row_of(rows, selection.focus.message_id);
  if (!anchor_start || !anchor_end || !focus) return std::nullopt;
  // Orders by row index before block and offset, so the order of `rows` decides here, not the
  // order keys.
  const auto place = [](std::size_t row, const TextPosition& p) {
    return std::tuple{row, p.block, p.offset};
  };
  const auto focus_place = place(*focus, selection.focus);
  SelectedRows out;
  // The earlier of anchor start and focus to the later of anchor end and focus.
  if (focus_place < place(*anchor_start, selection.anchor_start)) {
    out.first = *focus;
    out.start = selection.focus;
  } else {
    out.first = *anchor_start;
    out.start = selection.anchor_start;
  }
  if (place(*anchor_end, selection.anchor_end) < focus_place) {
    out.last = *focus;
    out.end = selection.focus;
  } else {
    out.last = *anchor_end;
    out.end = selection.anchor_end;
  }
  return out;
}

std::optional<DocumentSelection> selection_share(const SelectedRows& selected, std::size_t index) {
  if (index < selected.first || index > selected.last) return std::nullopt;
  return share_within(selected.start, selected.end, index == selected.first,
                      index == selected.last);
}

std::optional<DocumentSelection> selection_share(const TimelineTextSelection& selection,
                                                 std::span<const client::timeline::MessageRow> rows,
                                                 std::size_t index) {
  const std::optional<SelectedRows> selected = selected_rows(selection, rows);
  if (!selected) return std::nullopt;
  return selection_share(*selected, index);
}

// Needs no rows: the order key, then the message id for equal keys, decides whether the message
// lies in the selection.
std::optional<DocumentSelection> selection_share(const TimelineTextSelection& selection,
                                                 std::int64_t order_key, std::uint64_t message_id) {
  const TextPosition start = selection.start();
  const TextPosition end = selection.end();
  const std::pair message{order_key, message_id};
  if (message < std::pair{start.order_key, start.message_id} ||
      message > std::pair{end.order_key, end.message_id})
    return std::nullopt;
  return share_within(start, end, std::pair{start.order_key, start.message_id} == message,
                      std::pair{end.order_key, end.message_id} == message);
}

std::string selected_document_text(const PreparedDocument& document, std::uint64_t from_block,
                                   std::uint64_t from_offset, std::uint64_t to_block,
                                   std::uint64_t to_offset) {
  std::string out;
  std::optional<std::size_t> previous;
  for (std::uint64_t i = from_block; i <= to_block && i < document.blocks.size(); ++i) {
    const std::string* text = block_text(document.blocks[i]);
    if (text == nullptr) continue;
    const std::uint64_t from = i == from_block ? from_offset : 0;
    const std::uint64_t to = i == to_block ? to_offset : text->size();
    // A block whose range is empty, passes the text's end or would split a character is left out
    // whole. `previous` then stays put, so the break before it still counts towards the next block
    // taken.
    if (to <= from || to > text->size() || !on_boundary(*text, from) || !on_boundary(*text, to))
      continue;
    if (previous) {
      // One line break, plus what the break directly before each later block adds.
      std::int64_t run = 1;
      // For a text, a break of count 2 and a text, the break itself is skipped and the second text
      // adds 2 - 1, giving two line breaks; adjacent texts get one. Blocks without text in between
      // add their share too.
      for (std::size_t b = *previous + 1; b <= i; ++b) {
        if (std::holds_alternative<prepared::Break>(document.blocks[b])) continue;
        run += static_cast<std::int64_t>(break_count_before(document, b)) - 1;
      }
      // Counts of 0 can bring the sum below zero, which unclamped would become a huge size.
      out.append(static_cast<std::size_t>(std::max<std::int64_t>(run, 0)), '\n');
    }
    out.append(*text, from, to - from);
    previous = i;
  }
  return out;
}

SelectedMessageTexts::SelectedMessageTexts(const TimelineTextSelection& selection,
                                           std::span<const client::timeline::MessageRow> rows,
                                           const MessageViewState& state)
    : rows_(rows), state_(state), selected_(selected_rows(selection, rows)) {
  // Without resolved rows `at_` is not set here; next() returns before reading it.
  if (selected_) at_ = selected_->first;
}

std::optional<std::string> SelectedMessageTexts::next() {
  if (!selected_) return std::nullopt;
  while (at_ <= selected_->last && at_ < rows_.size()) {
    // Advanced before any return, so the next call resumes at the following row.
    const std::size_t index = at_++;
    const std::optional<DocumentSelection> share = selection_share(*selected_, index);
    if (!share) continue;
    // The default entry must hold a document as well, since it stands in for a message that is not
    // cached.
    const PreparedDocument& document = *render_entry(state_, rows_[index].local_id).document;
    std::string text = selected_document_text(document, share->start_block, share->start_offset,
                                              share->end_block, share->end_offset);
    // A message that gives no text, such as one where the selection starts at its very end, is
    // passed over and so adds no blank line.
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

std::optional<std::string> selected_text(const state::Desktop& desktop) {
  const auto& selection = desktop.messages.selection;
  if (!selection) return std::nullopt;
  const auto at = state::locate_selected_conversation(desktop);
  if (!at) return std::nullopt;
  const auto& rows = desktop.client.servers[at->first].conversations[at->second].rows;
  SelectedMessageTexts texts(*selection, rows, desktop.messages);
  std::string out;
  bool first = true;
  // From byte 6 of "hello world" to byte 5 of "second line" this yields "world" and "secon",
  // joined as "world\nsecon".
  while (std::optional<std::string> piece = next_selected_message_text(texts)) {
    if (!first) out += '\n';
    first = false;
    out += *piece;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string timeline_entry_text(const PreparedDocument& document) {
  return selected_document_text(document, 0, 0, kAll, kAll);
}

}  // namespace marvek::desktop::view
