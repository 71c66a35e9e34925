#pragma once

// The pointer side of a message's text: a press starts a selection (a word on a double click,
// a line on a triple click), a drag moves its head through the messages' texts with the head
// computed once per move, a click on a link that selects nothing opens it, a click on an emoji
// opens its card, and hovering a link or an emoji shows its hover card. The list's own listeners
// clear the selection before any press and end the drag on every release.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "selection/link_registration.hpp"
#include "state/desktop.hpp"
#include "ui/text_system.hpp"
#include "ui/ui.hpp"
#include "view/message/message_state.hpp"
#include "view/message/prepared.hpp"
#include "view/viewer/viewer_state.hpp"

namespace marvek::desktop::view {

// One message's selectable text: its text blocks in order, with the server and connection
// the message came from, and the element its links belong to (none: the origin alone decides).
struct SelectableDocument {
  std::uint64_t message_id = 0;
  std::int64_t order_key = 0;
  std::string server_id;
  std::uint64_t generation = 0;
  std::vector<TextLayoutEntry> blocks;
  std::optional<document_links::LinkElement> link_element;
};

// Start, unit end and head (= unit end) stored, the drag in progress.
void begin_selection(state::Desktop& desktop, const TextPosition& start,
                     const TextPosition& unit_end);

// The head for a pointer at `point` among the document's laid-out blocks: above the first its
// start, inside a block the hit there (half a pixel lower), in a gap the next block's start,
// below the last its end; with the pointer's vertical distance outside the blocks. None when
// no block was laid out.
std::optional<std::pair<TextPosition, float>> drag_head(const SelectableDocument& document,
                                                        ui::TextSystem& text_system,
                                                        ui::Point point);

// Capture phase: keeps the offered head when the cache holds none for this position or a
// farther one. Bubble phase: the cached head, only when it was computed for exactly this
// position; the cache is empty afterwards.
void offer_drag_head(DragHeadCache& cache, const TextPosition& head, ui::Point position,
                     float distance);
std::optional<TextPosition> take_drag_head(DragHeadCache& cache, ui::Point position);

// The link of block `block` whose range holds the byte `character`.
std::optional<std::size_t> link_at(const TextLayoutEntry& block, std::uint64_t character);

// The emoji of the built-in dataset whose text (or a skin-tone variant), with or without
// U+FE0F, covers byte `character`: its record, tone and byte range; the longest one when several
// do. A character that is text by default counts only with a U+FE0F after it.
struct EmojiAt {
  const emoji::Emoji* emoji = nullptr;
  std::uint8_t tone = 0;
  ByteRange range;
};
std::optional<EmojiAt> emoji_at(std::string_view text, std::uint64_t character);

// Whether the server and connection a message came from are still the current ones.
bool origin_is_current(const state::Desktop& desktop, std::string_view server_id,
                       std::uint64_t generation);

// Whether a link of a message from `server_id` on `generation` may act: the origin is current
// and, for a message drawn in an element (`element`), the target its drawing registered
// (`drawn`) still is. The pointer's release and every keyboard activation ask this.
bool message_link_acts(const state::Desktop& desktop, std::string_view server_id,
                       std::uint64_t generation,
                       const std::optional<document_links::LinkElement>& element,
                       const std::optional<state::DocumentLinkTarget>& drawn);

// The same for an activation that holds no drawn link (a key): the element's token as its
// drawing registered it.
bool message_link_acts(const state::Desktop& desktop, std::string_view server_id,
                       std::uint64_t generation,
                       const std::optional<document_links::LinkElement>& element);

// Wraps a message body so that its text blocks take the pointer listeners above. A `clipped`
// body (collapsed) offers a drag only heads within what shows of it.
ui::AnyElement selectable_text_element(std::shared_ptr<const SelectableDocument> document,
                                       ui::WeakEntity<state::Desktop> handle,
                                       std::shared_ptr<DragHeadCache> cache, ui::AnyElement child,
                                       bool clipped = false);

// The message list's window listeners: every primary press clears the selection (capture
// phase) and every primary release ends a drag (bubble phase).
ui::AnyElement selection_list_listeners(ui::WeakEntity<state::Desktop> handle);

}  // namespace marvek::desktop::view
