#include "handlers/content_wheel.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "scrolling/wheel.hpp"

namespace marvek::desktop::handlers {
namespace {

// The registered inner area whose last laid-out bounds hold the pointer.
std::optional<std::string> hovered_area(const state::Desktop& desktop, ui::Point position) {
  for (const auto& [id, handle] : desktop.scroll_areas.anchors) {
    if (handle.bounds().contains(position)) return id;
  }
  return std::nullopt;
}

}  // namespace

bool content_wheel(state::Desktop& desktop, const ui::ScrollWheelEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx) {
  const std::optional<std::string> area = hovered_area(desktop, event.position);
  return scrolling::route_wheel(
      desktop, area ? std::optional<std::string_view>(*area) : std::nullopt, event, window, cx);
}

}  // namespace marvek::desktop::handlers
