/*
 * Draws a prepared document as a column of parts and makes its links clickable. Drawing also fills
 * a list of text layout entries, which the click handler later searches to turn pointer positions
 * into links. Documents without links get neither a registered target nor a click handler.
 */
#include "view/elements/linked_document.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "state/access.hpp"
#include "view/message/content_block.hpp"
#include "view/message/document_text.hpp"
#include "view/message/selectable_text.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

bool has_links(const PreparedDocument& document) {
  return std::ranges::any_of(document.blocks, [](const PreparedBlock& b) {
    const auto* t = std::get_if<prepared::Text>(&b);
    return t != nullptr && t->links && !t->links->empty();
  });
}

// The link under the pointer in the text blocks as they were laid out last.
const TextLink* link_under(const std::vector<TextLayoutEntry>& blocks, TextSystem& text_system,
                           Point p) {
  // Blocks that have no links or are not laid out yet are passed over. The first remaining block
  // containing the point settles the answer, even when no character or link is hit.
  for (const TextLayoutEntry& block : blocks) {
    if (!block.links || block.link_count == 0 || !block.cell || !block.cell->slot ||
        !block.cell->slot->laid_out || !block.cell->slot->bounds.contains(p)) {
      continue;
    }
    const std::string_view text = block.text ? std::string_view(*block.text) : std::string_view();
    const auto hit = hit_test(*block.cell->slot, text_system, text, p);
    if (!hit || !hit->character) return nullptr;
    const auto link = link_at(block, *hit->character);
    // Points into the block's own link list, so equal pointers mean the same link, not merely the
    // same target.
    return link ? &(*block.links)[*link] : nullptr;
  }
  return nullptr;
}

}  // namespace

AnyElement linked_document(ElementId id, state::Desktop& d, const WeakEntity<state::Desktop>& weak,
                           std::shared_ptr<const PreparedDocument> document,
                           const client::client::ServerEntry& entry,
                           document_links::LinkElement element, App& app) {
  Div column = div(std::move(id)).flex().flex_col().gap(rem(0.5f)).min_w(px(0));
  if (!document) return column;
  std::optional<state::DocumentLinkTarget> target;
  if (has_links(*document)) {
    target = document_links::register_link_target(d, entry.id, entry.generation, element);
  }
  // Shared with the click handler, which runs after this function has returned and needs the
  // entries' layout from drawing.
  auto blocks = std::make_shared<std::vector<TextLayoutEntry>>();
  std::vector<AnyElement> parts;
  rich_content_element(parts, *blocks, d, weak, *document, nullptr, nullptr, app);
  for (AnyElement& part : parts) column = std::move(column).child(std::move(part));
  if (!target) return column;
  // A press and its release on the same link open it, as a message's link does.
  return std::move(column).on_click(
      [blocks, weak, target](const ClickEvent& e, Window& w, App& a) {
        // A press that moved too far is a drag, such as a text selection, and opens nothing.
        if (!within_click_slop(e.down.position, e.up.position)) return;
        const TextLink* link = link_under(*blocks, w.text_system(), e.up.position);
        // Both ends are compared by address: pressing one link and releasing on another does
        // nothing, even if both lead to the same place.
        if (link == nullptr || link != link_under(*blocks, w.text_system(), e.down.position)) {
          return;
        }
        state::update_desktop_entity(weak, state::LinkData{link->target, target}, w, a);
      });
}

}  // namespace marvek::desktop::view
