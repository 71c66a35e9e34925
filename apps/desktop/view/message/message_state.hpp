#pragma once

// What the message rows and their rich content keep in the Desktop between frames: the render
// cache, the timeline's text selection, the hovered link and emoji, the keyboard link cursor,
// the menus' subjects and the selection's autoscroll task.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/display_list.hpp"
#include "ui/geometry.hpp"
#include "ui/task.hpp"
#include "view/message/prepared.hpp"
#include "view/viewer/viewer_state.hpp"

namespace marvek::desktop::view {

// One message as the rows draw it, by the message's local id.
struct MessageRenderEntry {
  std::shared_ptr<const PreparedDocument> document = std::make_shared<PreparedDocument>();
  std::string time_label;
  int label_day = 0;  // the local day the label was formatted on
  // The body's natural height (px), written by its size listener.
  std::shared_ptr<float> measured_height = std::make_shared<float>(0.0F);
  bool expanded = false;
  // Where the row was laid out last, for the hover cards' placement.
  std::shared_ptr<ui::Point> row_origin = std::make_shared<ui::Point>();
  // The row revision the document was laid out from; unset entries were never laid out.
  std::uint32_t revision = 0;
  bool laid_out = false;
};

// A place in the timeline's text: compared by order key, then message id, block, offset.
struct TextPosition {
  std::int64_t order_key = 0;
  std::uint64_t message_id = 0;
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
  friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

enum class SelectionMode : std::uint8_t { None, Set, CopyRequested };
enum class DragState : std::uint8_t { Made = 0, Dragging = 1, Nothing = 2 };

struct TimelineTextSelection {
  TextPosition anchor_start;
  TextPosition anchor_end;
  TextPosition focus;
  SelectionMode mode = SelectionMode::Set;
  DragState drag = DragState::Nothing;
  // From the earlier of anchor start and focus to the later of anchor end and focus.
  TextPosition start() const { return std::min(anchor_start, focus); }
  TextPosition end() const { return std::max(anchor_end, focus); }
};

// A primary press that landed on a link of a message's text: opened by a release on the same
// link within the click slop.
struct PressedLink {
  std::uint64_t message_id = 0;
  std::uint64_t block = 0;
  std::size_t link = 0;
  ui::Point position;
  // The server and connection the message came from when it was pressed.
  std::string server_id;
  std::uint64_t generation = 0;
};

// The drag head computed in the capture phase of a pointer move, for the bubble phase of the
// same move; every message's text offers its head and the nearest one is kept.
struct DragHeadCache {
  bool valid = false;
  TextPosition head;
  ui::Point position;
  float distance = 0;  // how far the pointer lies outside the offering text, vertically
};

struct LinkHover {
  enum class Phase : std::uint8_t { None, Pending, Shown };
  std::string target;
  std::uint64_t message_id = 0;
  HoveredLink link;
  ui::Point position;
  Phase phase = Phase::None;
  // Set for the keyboard's focused link: `position` then follows the link as it is drawn, not
  // the pointer.
  bool at_link = false;
};

struct EmojiHover {
  const emoji::Emoji* emoji = nullptr;  // of the built-in dataset
  std::uint8_t tone = 0;
  std::uint64_t message_id = 0;
  std::uint64_t block = 0;
  std::uint64_t character = 0;  // byte offset of the hovered emoji in its block
  ui::Point position;
};

// The menu the rows opened: kind 5 an image, 6 a message.
struct MessageMenu {
  std::uint8_t kind = 0;
  std::size_t server_row = 0;
  ui::Point position;
};

struct MessageMenuContext {
  std::string message_text;
  std::optional<std::string> selection_text;
  std::optional<std::string> hovered_link;
  std::uint64_t message_id = 0;
};

struct LinkCursor {
  std::uint64_t message_id = 0;
  std::size_t index = 0;
  friend bool operator==(const LinkCursor&, const LinkCursor&) = default;
};

struct MessageViewState {
  std::map<std::uint64_t, MessageRenderEntry> render_cache;
  int labels_day = 0;  // the local day of the last refresh of the cache
  MessageRenderEntry default_entry;
  std::optional<std::uint64_t> editing_target;
  std::optional<TimelineTextSelection> selection;
  std::optional<LinkHover> link_hover;
  std::optional<PressedLink> pressed_link;
  std::shared_ptr<DragHeadCache> drag_head = std::make_shared<DragHeadCache>();
  std::optional<EmojiHover> emoji_hover;
  std::optional<LinkCursor> link_cursor;
  bool message_link_mode = false;
  std::optional<std::uint64_t> selected_message;
  std::optional<MessageMenu> menu;
  std::optional<MessageMenuContext> menu_context;
  std::shared_ptr<const ui::Image> image_menu_subject;
  ui::Task<void> autoscroll;
  ui::Point pointer;  // the last pointer position of a selection drag
  viewer::ViewerState viewer;
};

}  // namespace marvek::desktop::view
