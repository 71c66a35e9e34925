#pragma once

// The keyboard side of a message's drawn links: each link of a text block is a "document-link"
// element with a focus handle of its own. Tab and Shift+Tab in the timeline walk the links of
// the message that has the keyboard focus; the link whose handle receives the focus becomes the
// focused link (and the keyboard link cursor the announcement reads), is brought into view once
// it is laid out, and Enter opens it through the row's link handler. A link whose target no
// longer acts neither takes the focus nor opens.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/drag/link_focus.hpp"
#include "view/message/message_state.hpp"
#include "view/message/message_text.hpp"
#include "view/message/prepared.hpp"

namespace marvek::desktop::view {

// The drawn links' focus handles and the focused link, an application global beside the
// Desktop (as the prompt inputs are): a handle is made when its link is first drawn and kept,
// so that a focused link keeps its focus from frame to frame.
struct FocusedLinks {
  // By (message, block, index in the block).
  std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, ui::FocusHandle> handles;
  document_links::FocusedLink focused;
  // Set when a link receives the focus, cleared once it was brought into view.
  bool reveal = false;
  // Once this many handles are held, those of messages the model no longer holds go.
  std::size_t next_sweep = 1'024;
};
FocusedLinks& focused_links(ui::App& app);

// The focus handle of link `span` of block `block` of message `message`, made on first use
// (not a tab stop: the link keys below decide the order).
ui::FocusHandle link_focus_handle(ui::App& app, const document_links::LinkIdentity& link);

// The drawn link whose handle is `focus`.
std::optional<document_links::LinkIdentity> link_of_focus(ui::App& app, ui::FocusId focus);

// Whether the links of message `message_id` of the selected conversation may act now: the row
// is there and `message_link_acts` holds for its server, connection and element.
bool message_links_act(const state::Desktop& desktop, std::uint64_t message_id);

// The focus went from `previous` to `now`. When `now` is a drawn link's handle and was not
// before: a link that acts becomes the focused link (logged), its message the one with the
// keyboard focus and the link the keyboard link cursor, to be brought into view; one that does
// not act hands the focus back to the timeline. Whether the Desktop changed.
bool link_focus_arrived(state::Desktop& desktop, std::optional<ui::FocusId> previous,
                        std::optional<ui::FocusId> now, ui::Window& window);

// Registers the window's observer that runs `link_focus_arrived` after each focus change
// (after the dispatch that moved the focus, outside any update of the Desktop).
void watch_link_focus(ui::Window& window, ui::WeakEntity<state::Desktop> handle);

// Scrolls the message list just enough to show `bounds` (window coordinates) of something in a
// message the keyboard reached, while `target_resolves`; scrolled towards the top, the list no
// longer follows the latest message. Whether the offset moved.
bool reveal_in_message_list(state::Desktop& desktop, ui::Bounds bounds, bool target_resolves);

// Whether the window's focus is on the focused link's own handle.
bool focused_link_holds_focus(const ui::Window& window);

// Tab (`previous`: Shift+Tab) while the timeline or one of its links holds the focus, with
// `current` the timeline's current message (none for another item): moves the focus to the
// next or previous link of the message whose link is focused, else of `current`. True when a
// link took the focus. With no link to move to (past either end, none in the message, a link
// that does not act), the cursor clears, a focused link gives the focus back to the timeline,
// and the result is false: the Tab goes on to the next tab stop, so the timeline is no trap.
bool link_tab(state::Desktop& desktop, std::optional<std::uint64_t> current, bool previous,
              ui::Window& window);

// Clears the focused link and the keyboard link cursor; a link holding the focus hands it
// back to the timeline.
void clear_link_focus(state::Desktop& desktop, ui::Window& window);

// Clears the link focus as above when the focused link or the link cursor is in one of
// `messages`.
void end_link_focus_in(state::Desktop& desktop, const std::vector<std::uint64_t>& messages,
                       ui::Window& window);

// What assistive technology names link `index` by: the text it shows, or its target when that
// text is empty, blank or out of the block text. A link cut into spans by the styles inside it
// ("mi<b>dd</b>le") is named whole in each span: the spans of one target that follow each other.
std::string_view link_label(const SharedText& text, std::span<const TextLink> links,
                            std::size_t index);

// The vertical extent of `range` (source offsets) in the laid-out `slot`: from the top of its
// first line to the bottom of its last. None before layout or for a range on no line.
std::optional<ui::Bounds> range_bounds(const LayoutSlot& slot, ByteRange range);

// One "document-link" element per link (not per span) of a drawn text block of message
// `message_id`, each tracking its link's focus handle and opening the link through `activation` on
// Enter or Space (or the accessible press), plus the layout step that brings the focused link into
// view. Empty for a message not in the render cache. The handles of messages that are gone
// (trimmed, reloaded under a new id) are dropped as the handles grow.
std::vector<ui::AnyElement> document_link_elements(const state::Desktop& desktop,
                                                   const ui::WeakEntity<state::Desktop>& handle,
                                                   std::uint64_t message_id, std::uint64_t block,
                                                   const LinkActivation& activation, ui::App& app);

}  // namespace marvek::desktop::view
