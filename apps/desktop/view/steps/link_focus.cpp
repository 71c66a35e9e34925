/*
 * Keeps the keyboard's link focus in the message view state and shows the focused link through the
 * same hover record the pointer uses. Links are numbered by their order in the prepared document,
 * and a request is checked against that list before it is stored. Reading the focus checks again
 * that the selected message still exists, so a stale cursor is not reported.
 */
#include "view/steps/link_focus.hpp"

#include <algorithm>

#include "selection/selection.hpp"
#include "view/message/selected_text.hpp"

namespace marvek::desktop::view {
namespace {

// The focused message's content kind, while it exists in the selected conversation.
std::optional<std::uint8_t> focused_row(const state::Desktop& desktop) {
  const MessageViewState& state = desktop.messages;
  if (!state.selected_message) return std::nullopt;
  const auto at = state::locate_selected_conversation(desktop);
  if (!at) return std::nullopt;
  const auto& rows = desktop.client.servers[at->first].conversations[at->second].rows;
  const auto it = std::ranges::find_if(
      rows, [&](const auto& r) { return r.local_id == *state.selected_message; });
  if (it == rows.end()) return std::nullopt;
  return it->kind;
}

}  // namespace

std::vector<DocumentLink> document_links(const PreparedDocument& document) {
  std::vector<DocumentLink> out;
  for (std::size_t b = 0; b < document.blocks.size(); ++b) {
    const auto* text = std::get_if<prepared::Text>(&document.blocks[b]);
    if (text == nullptr || !text->links) continue;
    for (std::size_t l = 0; l < text->links->size(); ++l) {
      // A link split over several spans counts once, at its first span. With spans 0, 1 and 2,
      // where 1 continues 0, the result has two links, whose span indices are 0 and 2.
      if (continues_link(*text->links, l)) continue;
      out.push_back({(*text->links)[l].target, b, l});
    }
  }
  return out;
}

std::vector<DocumentLink> message_links(const state::Desktop& desktop, std::uint8_t,
                                        std::uint64_t message_id) {
  return document_links(*render_entry(desktop.messages, message_id).document);
}

std::optional<LinkCursor> current_link_focus(const state::Desktop& desktop) {
  const MessageViewState& state = desktop.messages;
  if (!state.link_cursor || !focused_row(desktop)) return std::nullopt;
  // The cursor counts only for the message selected now; after a move to another message it stays
  // stored but is not returned.
  if (state.link_cursor->message_id != *state.selected_message) return std::nullopt;
  return state.link_cursor;
}

void focus_link(state::Desktop& desktop, const std::optional<LinkCursor>& request) {
  MessageViewState& state = desktop.messages;
  // The old cursor is taken out first, so a request that fails below leaves no link focused. Its
  // hover is hidden only if it is shown for the same message.
  if (const std::optional<LinkCursor> old = std::exchange(state.link_cursor, std::nullopt)) {
    if (state.link_hover && state.link_hover->phase == LinkHover::Phase::Shown &&
        state.link_hover->message_id == old->message_id) {
      state.link_hover->phase = LinkHover::Phase::None;
      state.link_hover->target.clear();
    }
  }
  if (!request) return;
  const std::optional<std::uint8_t> kind = focused_row(desktop);
  if (!kind) return;
  const std::vector<DocumentLink> links = message_links(desktop, *kind, *state.selected_message);
  // Indices start at 0, so with two links a request for 2 is refused; a message without links
  // refuses them all.
  if (request->index >= links.size()) return;
  const DocumentLink& link = links[request->index];
  state.link_cursor = request;
  // Replaces the whole hover record, including one the pointer had set.
  state.link_hover =
      LinkHover{link.target,   request->message_id,     HoveredLink{link.block, link.span},
                state.pointer, LinkHover::Phase::Shown, true};
}

}  // namespace marvek::desktop::view
