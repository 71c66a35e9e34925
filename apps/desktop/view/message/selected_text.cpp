#include "view/message/selected_text.hpp"

#include <limits>

#include "selection/selection.hpp"

namespace marvek::desktop::view {
namespace {

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

bool on_boundary(const std::string& text, std::uint64_t at) {
  if (at >= text.size()) return at == text.size();
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::uint32_t break_count_before(const PreparedDocument& document, std::size_t block) {
  if (block == 0) return 1;
  if (const auto* b = std::get_if<prepared::Break>(&document.blocks[block - 1])) return b->count;
  return 1;
}

}  // namespace

std::int64_t message_order_key(const client::timeline::MessageRow& row) { return row.timestamp; }

const MessageRenderEntry& render_entry(const MessageViewState& state, std::uint64_t message_id) {
  const auto it = state.render_cache.find(message_id);
  return it == state.render_cache.end() ? state.default_entry : it->second;
}

std::optional<DocumentSelection> selection_share(const TimelineTextSelection& selection,
                                                 std::int64_t order_key, std::uint64_t message_id) {
  const TextPosition start = selection.start();
  const TextPosition end = selection.end();
  const std::pair message{order_key, message_id};
  if (message < std::pair{start.order_key, start.message_id} ||
      message > std::pair{end.order_key, end.message_id})
    return std::nullopt;
  DocumentSelection share{0, 0, kAll, kAll};
  if (std::pair{start.order_key, start.message_id} == message) {
    share.start_block = start.block;
    share.start_offset = start.offset;
  }
  if (std::pair{end.order_key, end.message_id} == message) {
    share.end_block = end.block;
    share.end_offset = end.offset;
  }
  if (std::pair{share.start_block, share.start_offset} >=
      std::pair{share.end_block, share.end_offset})
    return std::nullopt;
  return share;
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
    if (to <= from || to > text->size() || !on_boundary(*text, from) || !on_boundary(*text, to))
      continue;
    if (previous) {
      // One line break, plus what the break directly before each later block adds.
      std::int64_t run = 1;
      for (std::size_t b = *previous + 1; b <= i; ++b) {
        if (std::holds_alternative<prepared::Break>(document.blocks[b])) continue;
        run += static_cast<std::int64_t>(break_count_before(document, b)) - 1;
      }
      out.append(static_cast<std::size_t>(std::max<std::int64_t>(run, 0)), '\n');
    }
    out.append(*text, from, to - from);
    previous = i;
  }
  return out;
}

std::optional<std::string> SelectedMessageTexts::next() {
  const TextPosition start = selection_.start();
  const TextPosition end = selection_.end();
  while (at_ < rows_.size()) {
    const client::timeline::MessageRow& row = rows_[at_++];
    const std::pair message{message_order_key(row), row.local_id};
    if (message < std::pair{start.order_key, start.message_id} ||
        message > std::pair{end.order_key, end.message_id})
      continue;
    const bool starts_here = std::pair{start.order_key, start.message_id} == message;
    const bool ends_here = std::pair{end.order_key, end.message_id} == message;
    const std::pair from{starts_here ? start.block : 0, starts_here ? start.offset : 0};
    const std::pair to{ends_here ? end.block : kAll, ends_here ? end.offset : kAll};
    if (from >= to) continue;
    const PreparedDocument& document = *render_entry(state_, row.local_id).document;
    std::string text =
        selected_document_text(document, from.first, from.second, to.first, to.second);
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
