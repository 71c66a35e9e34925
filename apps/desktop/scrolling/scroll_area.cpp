/*
 * Builds vertical scrolling containers and brings a rectangle requested by an element inside them
 * into view. Two zero-size canvases bracket the content: the first sets aside the window's pending
 * request and puts the area on a per-thread stack, the last takes what was posted in between and
 * adjusts the scroll offset. Nested areas finish from the inside out, handing the part that shows
 * to the enclosing area's cell. The children must therefore stay in order: first step, content,
 * last step.
 */
#include "scrolling/scroll_area.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/logging.hpp"
#include "ui/elements.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/kit/scroll/scrollbar.hpp"

namespace marvek::desktop::scrolling {
namespace {

inline constexpr std::string_view kTarget = "marvek::layout";

constexpr float kBarWidth = 8;
// Taken off both sides of the bar, this leaves the 4 px thumb: 8 - 2 * 2.
constexpr float kThumbInset = 2;
const ui::ThemedColor kThumb{ui::rgb(201, 207, 217), ui::rgb(53, 62, 78)};
const ui::ThemedColor kThumbHover{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};
const ui::ThemedColor kThumbDrag{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};

// The scroll areas being laid out around the element being laid out, innermost last. An area
// hands what shows of the rectangle it revealed to the one around it, so that a focused row of a
// list inside a scrolling page comes into the window, and the outermost leaves nothing pending.
thread_local std::vector<std::weak_ptr<RevealCell>> open_areas;

void open_area(const std::shared_ptr<RevealCell>& cell) {
  // The depth is the stack size before the push, so cutting the stack back to it removes this area
  // and whatever was opened above it.
  cell->depth = open_areas.size();
  cell->from_inside.reset();
  open_areas.push_back(cell);
}

// Runs once everything inside the area was laid out.
void finish_reveal(const ui::ScrollHandle& handle, RevealCell& cell, ui::Window& window) {
  // Closes this area and any that a frame which stopped early left open.
  if (cell.depth < open_areas.size()) open_areas.resize(cell.depth);
  // Read after the stack was cut back, so the last entry is the enclosing area. The stack holds
  // weak pointers, and a cell that is already gone counts as no enclosing area.
  const std::shared_ptr<RevealCell> outer = open_areas.empty() ? nullptr : open_areas.back().lock();
  std::optional<ui::Bounds> request = window.take_focus_reveal();
  // A request posted straight to the window wins over one handed up by a nested area.
  if (!request) request = std::exchange(cell.from_inside, std::nullopt);
  if (!request) {
    // Nothing inside asked, so the request set aside at the start goes back to the window, where
    // an enclosing area can still find it. When something inside did ask, the older request is
    // dropped below.
    if (cell.held) window.set_focus_reveal(*cell.held);
    cell.held.reset();
    return;
  }
  cell.held.reset();
  ui::ScrollHandle::State& st = handle.state();
  const ui::Bounds region = st.bounds;
  const float before = st.offset.y;
  const float after = ui::kit::reveal_offset(before, st.max_offset.height, region, *request);
  log::event(log::Level::Trace, kTarget, "layout region received reveal");
  if (after != before) {
    st.offset.y = after;
    // The content was laid out with the old offset, so the new one needs another frame to show.
    window.refresh();
  }
  // The rectangle is moved by the scroll just applied and cut to this viewport. With the viewport
  // at 100..200 and a row at 250..280, the offset goes from 0 to -80 and the row is handed on as
  // 170..200. If nothing of it shows, the whole viewport is handed on instead.
  if (outer) {
    ui::Bounds shown = *request;
    shown.origin.y += after - before;
    shown = shown.intersect(region);
    outer->from_inside = shown.empty() ? region : shown;
  }
}

}  // namespace

void request_autoscroll(ui::Bounds bounds, ui::Window& window) { window.set_focus_reveal(bounds); }

void take_autoscroll(ui::Window& window, RevealCell& cell) {
  cell.held = window.take_focus_reveal();
}

RevealSteps reveal_steps(const ui::ScrollHandle& handle) {
  // Both canvases own the cell, which keeps the weak entry on the stack valid between the two
  // steps.
  auto cell = std::make_shared<RevealCell>();
  auto take = ui::canvas(
                  [cell](ui::Bounds, ui::Window& w, ui::App&) {
                    // The area is opened while its own children are laid out, so areas nested in
                    // the content come after it on the stack.
                    open_area(cell);
                    take_autoscroll(w, *cell);
                  },
                  [](ui::Bounds, ui::Window&, ui::App&) {})
                  .absolute()
                  .size(ui::px(0));
  auto finish = ui::canvas([handle, cell](ui::Bounds, ui::Window& w,
                                          ui::App&) { finish_reveal(handle, *cell, w); },
                           [](ui::Bounds, ui::Window&, ui::App&) {})
                    .absolute()
                    .size(ui::px(0));
  return {ui::AnyElement(std::move(take)), ui::AnyElement(std::move(finish))};
}

ui::Div scroll_area(std::string_view id, std::string_view label, const ui::ScrollHandle& handle,
                    ui::AnyElement content) {
  RevealSteps steps = reveal_steps(handle);
  return ui::div(ui::ElementId::named(id))
      .role(ui::Role::ScrollArea)
      .aria_label(label)
      .relative()
      .w_full()
      .min_w(ui::px(0))
      .min_h(ui::px(0))
      .padding_right(ui::px(kScrollbarRoom))
      .overflow_y_scroll()
      .track_scroll(handle)
      .child(std::move(steps.first))
      .child(std::move(content))
      .child(std::move(steps.last));
}

ui::Div scroll_column(std::string_view id, std::string_view label, float max_height,
                      ui::Window& window, ui::AnyElement content, const ui::FocusHandle* focus) {
  const ui::ElementId key(id, 0);
  // Kept in the window's element state so that the scroll offset survives from one render to the
  // next.
  const ui::ScrollHandle handle =
      window.element_state<ui::ScrollHandle>(key, [] { return ui::ScrollHandle(); });
  const std::string bar = fmt::format("{}-scrollbar", id);
  ui::Div area = scroll_area(id, label, handle, std::move(content)).max_h(ui::px(max_height));
  if (focus != nullptr) area = std::move(area).track_focus(*focus);
  // The scrollbar is a sibling of the scrolling area, not a child of it, so it stays in place
  // while the content moves.
  return ui::div()
      .relative()
      .w_full()
      .min_w(ui::px(0))
      .max_h(ui::px(max_height))
      .flex()
      .flex_col()
      .child(std::move(area))
      .child(ui::kit::scrollbar(ui::ElementId::named(bar), handle)
                 .absolute()
                 .top(ui::px(0))
                 .right(ui::px(0))
                 .bottom(ui::px(0))
                 .w(ui::px(12)));
}

ui::Div scrollbar(std::string_view id, const ui::ScrollHandle& handle, ui::ThemedColor track) {
  return ui::div().absolute().size(ui::px(0)).child(
      ui::kit::scrollbar(ui::ElementId::named(id), handle)
          .colors({track.resolve(), kThumb.resolve(), kThumbHover.resolve()})
          .thumb_drag(kThumbDrag.resolve())
          .over_viewport(kBarWidth)
          .thumb_inset(kThumbInset));
}

}  // namespace marvek::desktop::scrolling
