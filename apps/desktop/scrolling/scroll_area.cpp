#include "scrolling/scroll_area.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "log/logging.hpp"
#include "ui/elements.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/kit/scroll/scrollbar.hpp"

namespace marvek::desktop::scrolling {
namespace {

inline constexpr std::string_view kTarget = "marvek::layout";

constexpr float kBarWidth = 8;
constexpr float kThumbInset = 2;
const ui::ThemedColor kThumb{ui::rgb(201, 207, 217), ui::rgb(53, 62, 78)};
const ui::ThemedColor kThumbHover{ui::rgb(93, 102, 120), ui::rgb(148, 159, 178)};
const ui::ThemedColor kThumbDrag{ui::rgb(71, 80, 102), ui::rgb(154, 164, 183)};

// Runs once everything inside the area was laid out.
void finish_reveal(const ui::ScrollHandle& handle, RevealCell& cell, ui::Window& window) {
  std::optional<ui::Bounds> request = window.take_focus_reveal();
  if (!request) {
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
    window.refresh();
  }
}

}  // namespace

void request_autoscroll(ui::Bounds bounds, ui::Window& window) { window.set_focus_reveal(bounds); }

void take_autoscroll(ui::Window& window, RevealCell& cell) {
  cell.held = window.take_focus_reveal();
}

ui::Div scroll_area(std::string_view id, std::string_view label, const ui::ScrollHandle& handle,
                    ui::AnyElement content) {
  auto cell = std::make_shared<RevealCell>();
  auto take = ui::canvas([cell](ui::Bounds, ui::Window& w, ui::App&) { take_autoscroll(w, *cell); },
                         [](ui::Bounds, ui::Window&, ui::App&) {})
                  .absolute()
                  .size(ui::px(0));
  auto finish = ui::canvas([handle, cell](ui::Bounds, ui::Window& w,
                                          ui::App&) { finish_reveal(handle, *cell, w); },
                           [](ui::Bounds, ui::Window&, ui::App&) {})
                    .absolute()
                    .size(ui::px(0));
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
      .child(std::move(take))
      .child(std::move(content))
      .child(std::move(finish));
}

ui::Div scroll_column(std::string_view id, std::string_view label, float max_height,
                      ui::Window& window, ui::AnyElement content) {
  const ui::ElementId key(id, 0);
  const ui::ScrollHandle handle =
      window.element_state<ui::ScrollHandle>(key, [] { return ui::ScrollHandle(); });
  const std::string bar = fmt::format("{}-scrollbar", id);
  return ui::div()
      .relative()
      .w_full()
      .min_w(ui::px(0))
      .max_h(ui::px(max_height))
      .flex()
      .flex_col()
      .child(scroll_area(id, label, handle, std::move(content)).max_h(ui::px(max_height)))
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
