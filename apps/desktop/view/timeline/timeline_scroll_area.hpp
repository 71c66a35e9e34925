#pragma once

// The scrolling middle of the conversation pane: the list of built items between its two
// spacers, the scrollbar, the jump-to-latest pill, and the invisible anchor layer that keeps the
// read position while items above change, brings a target into view, records the scroll
// metrics and asks for older history near the top.

#include <memory>
#include <vector>

#include "state/desktop.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"
#include "view/pane/timeline_state.hpp"
#include "view/timeline/list_handlers.hpp"

namespace marvek::desktop::view {

struct TimelineAreaContext {
  std::vector<ui::AnyElement> before;
  std::vector<ui::AnyElement> built;
  std::vector<ui::AnyElement> after;
  ui::WeakEntity<state::Desktop> entity;
  std::shared_ptr<TimelineState> timeline;
  ui::ScrollHandle scroll;
  ui::FocusHandle focus;
  // The jump pill's own tab stop, and whether it holds the keys this frame.
  ui::FocusHandle jump_focus;
  bool jump_focused = false;
  const client::client::ServerEntry* server = nullptr;
  const client::client::ConversationRecord* conversation = nullptr;
  bool channel = false;
  bool follow_latest = false;
  std::shared_ptr<const ListModel> list;
  float space_above = 0;
  float space_below = 0;
  // Present only while older history exists, no request is pending and the latch is clear.
  bool history_loader = false;
  float min_height = 20;
};

// Whether the pill shows: never while following; with new messages below, or when more than two
// viewports lie below the view.
bool jump_pill_visible(bool follow_latest, std::uint64_t new_messages, float offset,
                       float max_offset, float viewport_height);

// The anchor step of one frame on the items laid out (content tops from the list's top):
// corrects the offset for the anchored message's drift, positions the target and records the
// anchor for the next frame. `current` is the offset now; returns the offset to apply.
float anchor_frame(TimelineState& timeline, std::span<const scrolling::TimelineItem> items,
                   float viewport_height, float current, bool follow_latest, float scale);

// Appends the area to `column` and returns it.
ui::Div timeline_scroll_area(ui::Div column, TimelineAreaContext context);

}  // namespace marvek::desktop::view
