#include "zoom/zoom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "session/config/settings_file.hpp"

namespace marvek::appearance {

float next_zoom_step(float z) {
  for (const float p : kZoomPresets) {
    if (p > z + 0.001f) return p;
  }
  return std::min(z, 3.0f);
}

float previous_zoom_step(float z) {
  for (auto it = kZoomPresets.rbegin(); it != kZoomPresets.rend(); ++it) {
    if (*it < z - 0.001f) return *it;
  }
  return std::max(z, 0.5f);
}

std::optional<std::string> zoom_badge(const state::Desktop& desktop) {
  if (!desktop.zoom_indicator.valid()) return std::nullopt;
  return fmt::format("Zoom {} %",
                     static_cast<long>(std::lround(desktop.settings.appearance.zoom * 100.0f)));
}

void set_zoom(state::Desktop& desktop, float zoom, ui::Window* window,
              ui::Context<state::Desktop>& cx) {
  desktop.settings.appearance.zoom = zoom;
  const session::config::LoadedSettings loaded{desktop.settings, desktop.config};
  if (auto saved = session::config::save_settings(desktop.profile, desktop.settings, loaded);
      !saved) {
    desktop.status_message =
        state::StatusMessage{"Could not save settings: " + saved.error().message()};
  }
  if (window != nullptr && desktop.calls.apply_appearance) {
    desktop.calls.apply_appearance(desktop, *window, cx);
  }
  desktop.zoom_indicator =
      ui::spawn(cx.app().executor(), zoom_indicator_task(cx.weak_entity(), ui::AsyncApp(cx.app())));
  cx.notify();
}

void clear_zoom_indicator(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  desktop.zoom_indicator = {};
  cx.notify();
}

ui::Task<void> zoom_indicator_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kZoomIndicatorTime);
  (void)app.update(desktop, [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    clear_zoom_indicator(d, cx);
  });
}

}  // namespace marvek::appearance
