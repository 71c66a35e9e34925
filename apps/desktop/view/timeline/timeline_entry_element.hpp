#pragma once

// The elements of the timeline's items: the history header row (loading line, the space for
// older history, or the welcome block), single notices, run headers, message rows, the entry
// wrapper with its accessibility node and focus ring, and the measuring element that records
// each item's box and height.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "client/client/model.hpp"
#include "ipc/records/content.hpp"
#include "state/desktop.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"
#include "view/elements/linked_document.hpp"
#include "view/elements/rows.hpp"
#include "view/pane/timeline_state.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {

// The height of the stand-in of a message row (drawn without a window, and by the benchmark's
// baseline).
inline constexpr float kMessageStandinHeight = 44.0f;

// What the pane hands to every item of the frame.
struct TimelineItemContext {
  std::span<const TimelineEntry> entries;
  std::span<const TimelineKey> keys;
  state::Desktop* desktop = nullptr;
  const client::client::ServerEntry* server = nullptr;
  const client::client::ConversationRecord* conversation = nullptr;
  std::size_t server_index = 0;
  std::size_t conversation_index = 0;
  bool timeline_focused = false;
  std::size_t anchor_index = 0;
  bool accessibility = false;
  const NamesLookup* names = nullptr;
  std::shared_ptr<TimelineState> timeline;
  ui::WeakEntity<state::Desktop> entity;
  std::int64_t now_ms = 0;
  // The frame's window and application, which the message rows draw into; without them a row
  // is drawn as its stand-in.
  ui::Window* window = nullptr;
  ui::App* app = nullptr;

  LabelContext labels() const;
};

// The wrapper's element id for a key.
ui::ElementId timeline_entry_row_id(const TimelineKey& key);

// Makes `key` the timeline's current entry (the keys' place in the list) without scrolling, and
// ends a keyboard link focus elsewhere; false when it already was.
bool make_entry_current(state::Desktop& desktop, const TimelineKey& key, ui::Window& window);

// An assistive technology's action on an entry: the entry becomes the scroll target, and with
// the focus action also the explicit anchor while the timeline takes the keyboard focus; the
// view stops following the latest message.
void apply_entry_action(state::Desktop& desktop, const TimelineKey& key,
                        ui::AccessibleAction action, ui::Window& window);

// The entry wrapper: its id, and with assistive technology its list-item node with the label
// and the scroll-into-view and focus actions; the anchored entry is marked focused.
ui::Div timeline_entry_row(const TimelineItemContext& context, std::size_t item);

// The element of item `item`, wrapped and measured.
ui::AnyElement timeline_entry_element(const TimelineItemContext& context, std::size_t item);

// The stand-in of a message row: the author (unless grouped) and the text on a fixed height.
ui::AnyElement message_row_standin(const client::timeline::MessageRow& row, bool continuation);
// The author's user record: in a conversation with one person their record for every row not our
// own, else the direct peer or the server's user of the row's author name.
const client::client::UserRecord* message_author(
    const client::client::ServerEntry& server,
    const client::client::ConversationRecord& conversation,
    const client::timeline::MessageRow& row);

// Records the item in the timeline's rendered items while it is laid out and writes its height
// into `cell` once it is placed.
ui::AnyElement measuring_element(std::shared_ptr<TimelineState> timeline, const TimelineKey& key,
                                 std::optional<std::uint64_t> server_id, HeightCell cell,
                                 ui::AnyElement child);

// The accessibility stand-ins of the items [first, end) outside the built range, placed one
// pixel above the viewport (before it) or at its bottom edge (after it).
std::vector<ui::AnyElement> offscreen_timeline_placeholders(const TimelineItemContext& context,
                                                            std::size_t first, std::size_t end);

// The height cell of an item (a shared default when the item has none yet).
const HeightCell& item_height_cell(const ConversationPaneState& pane, const TimelineState& timeline,
                                   const client::client::ConversationRecord& conversation,
                                   std::span<const TimelineEntry> entries, std::size_t item);
// The measured height of the item with `key`; not above zero when not measured yet.
float item_height(const ConversationPaneState& pane, const TimelineState& timeline,
                  const TimelineKey& key);
// Gives the items [first, end) their own height cells, which they fill once laid out.
void ensure_height_cells(ConversationPaneState& pane,
                         const client::client::ConversationRecord& conversation,
                         std::span<const TimelineEntry> entries, std::size_t first,
                         std::size_t end);

}  // namespace marvek::desktop::view
