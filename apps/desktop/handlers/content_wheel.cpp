/*
 * Carries wheel events from a dialog's elements into the scrolling module's shared routing, which
 * keeps its gesture latch on the Desktop. An inner area registers itself and routes under its own
 * id, while the content and the frame route with no id, meaning the dialog body. The two wrappers
 * at the end attach the inner area's listener while the element is being built.
 */
#include "handlers/content_wheel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "scrolling/wheel.hpp"

namespace marvek::desktop::handlers {

bool content_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx) {
  return scrolling::route_wheel(desktop, std::nullopt, event, window, cx);
}

bool latched_content_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event,
                           ui::Window& window, ui::Context<state::Desktop>& cx) {
  // A latch that names an area belongs to that inner area, so the frame leaves the event to it.
  // With the 500 ms latch, an event 499 ms after `at` is still routed to the body here, and one at
  // 500 ms is not.
  const std::optional<scrolling::WheelLatch>& latch = desktop.scroll_areas.wheel_latch;
  if (!latch || latch->area) return false;
  const ui::Instant now = window.now();
  // A clock that went backwards counts as a latch still held, as the routing counts it.
  if (now >= latch->at && now - latch->at >= scrolling::kWheelLatch) return false;
  return scrolling::route_wheel(desktop, std::nullopt, event, window, cx);
}

bool area_wheel(state::Desktop& desktop, std::string_view id, const ui::ScrollHandle& anchor,
                const ui::ScrollWheelEvent& event, ui::Window& window,
                ui::Context<state::Desktop>& cx) {
  // The handle's state is the area element's own, so another element under the id has another.
  const auto token = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor.state()));
  scrolling::register_scroll_area(desktop.scroll_areas, id, token, anchor);
  return scrolling::route_wheel(desktop, id, event, window, cx);
}

ui::Div route_area_wheel(ui::Div area, std::string_view id, const ui::ScrollHandle& anchor,
                         const ui::WeakEntity<state::Desktop>& weak) {
  // The listener outlives this call, so it owns a copy of the id and of the handle, and reaches
  // the Desktop through a weak reference.
  return std::move(area).listen<ui::ScrollWheelEvent>(
      [weak, name = std::string(id), anchor](const ui::ScrollWheelEvent& e, ui::Window& w,
                                             ui::App& app) {
        (void)weak.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
          area_wheel(d, name, anchor, e, w, cx);
        });
      },
      std::nullopt, ui::DispatchPhase::Capture);
}

ui::Div route_column_wheel(ui::Div column, std::string_view id, ui::Window& window,
                           const ui::WeakEntity<state::Desktop>& weak) {
  // The key has to be the one the column keeps its handle under; with another, the routing would
  // work on a handle the column does not scroll by.
  const ui::ScrollHandle anchor = window.element_state<ui::ScrollHandle>(
      ui::ElementId(id, 0), [] { return ui::ScrollHandle(); });
  return route_area_wheel(std::move(column), id, anchor, weak);
}

}  // namespace marvek::desktop::handlers
