/*
 * Scrolls a layout region to a rectangle the window was asked to show, and hands out the focus and
 * scroll state an element keeps between frames. The new offset is worked out by the kit's
 * reveal_offset and written into the state behind the handle.
 */
#include "layout/reveal.hpp"

#include <fmt/format.h>

#include "log/logging.hpp"
#include "ui/kit/scroll/scroll_area.hpp"

namespace marvek::desktop::layout {
namespace {

FocusState& focus_state(ui::Window& window, const ui::ElementId& id, bool tab_stop) {
  // The lambda only runs when the id has no state yet, so tab_stop counts on the first call alone.
  return window.element_state<FocusState>(id, [&] {
    FocusState fresh{window.app().focus_handle(), {}};
    fresh.focus.tab_stop(tab_stop);
    return fresh;
  });
}

}  // namespace

bool apply_reveal_request(ui::Window& window, ui::Bounds region, const ui::ScrollHandle& handle) {
  // Taking the request uses it up, even when the offset then stays as it is.
  const std::optional<ui::Bounds> request = window.take_focus_reveal();
  if (!request) return false;
  const float current = handle.offset().y;
  const float next = ui::kit::reveal_offset(current, handle.max_offset().height, region, *request);
  log::debug("marvek::layout", "layout region received reveal",
             {{"request", fmt::format("{},{} {}x{}", request->origin.x, request->origin.y,
                                      request->size.width, request->size.height)},
              {"offset", fmt::format("{}", current)},
              {"new_offset", fmt::format("{}", next)}});
  if (next == current) return false;
  handle.state().offset.y = next;
  return true;
}

FocusState& register_focus_region(ui::Window& window, const ui::ElementId& id) {
  return focus_state(window, id, false);
}

FocusState& register_focusable(ui::Window& window, const ui::ElementId& id) {
  return focus_state(window, id, true);
}

}  // namespace marvek::desktop::layout
