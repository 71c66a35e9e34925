/*
 * Turns zoom requests into a stored factor, a window scale and a short-lived badge. A zoom action
 * is deferred on its window, applies a step function to the live factor and hands the result to
 * `set_zoom`, which stores it through the settings path before it touches the window. The task
 * held in `zoom_indicator` is the badge's only visibility state: a valid task shows it, and the
 * task empties the slot when its wait ends.
 */
#include "zoom/zoom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "preferences/setters.hpp"

namespace marvek::appearance {

// The 0.001 margin keeps a factor that is a rounding error below a preset from stepping onto that
// same preset. From 1.05 the result is 1.1; 2.9995 finds no preset above 3.0005 and stays as it
// is, while 7.0 comes down to 3.0.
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

float content_scale(float zoom) {
  // The finite test has to come first: `std::clamp` would hand a NaN straight back.
  return std::isfinite(zoom) ? std::clamp(zoom, 0.25f, 5.0f) : 1.0f;
}

void apply_zoom(const state::Desktop& desktop, ui::Window& window) {
  window.set_zoom(content_scale(desktop.settings.appearance.zoom));
}

bool light_appearance(session::settings::Theme theme, ui::WindowAppearance window) {
  switch (theme) {
    case session::settings::Theme::Light:
      return true;
    case session::settings::Theme::Dark:
      return false;
    case session::settings::Theme::System:
      break;
  }
  return window == ui::WindowAppearance::Light;
}

void apply_appearance(state::Desktop& desktop, ui::Window& window,
                      ui::Context<state::Desktop>& cx) {
  // The light flag is set before the refresh, so the redraw already picks the new colours.
  ui::set_light_theme(light_appearance(desktop.settings.appearance.theme, window.appearance()));
  apply_zoom(desktop, window);
  window.refresh();
  cx.notify();
}

std::optional<std::string> zoom_badge(const state::Desktop& desktop) {
  if (!desktop.zoom_indicator.valid()) return std::nullopt;
  // The number comes from the live settings, so a refused or limited request shows the factor in
  // force, not the one asked for.
  return fmt::format("Zoom {} %",
                     static_cast<long>(std::lround(desktop.settings.appearance.zoom * 100.0f)));
}

void set_zoom(state::Desktop& desktop, float zoom, ui::Window* window,
              ui::Context<state::Desktop>& cx) {
  // The common setter path: the factor is normalised (0.5..3.0, 1.0 when not finite) and a
  // managed "appearance.zoom" keeps its managed value; an unchanged result (zoom in at the top
  // level, a managed factor) saves and publishes nothing. The appearance is applied and the
  // badge shows again in every case.
  (void)settings::apply_settings_change(
      desktop, [zoom](settings::Settings& s) { s.appearance.zoom = zoom; }, cx);
  if (window != nullptr) {
    apply_zoom(desktop, *window);
    if (desktop.calls.apply_appearance) desktop.calls.apply_appearance(desktop, *window, cx);
  }
  // Assigning over the slot drops the task of an earlier change, and with it that task's pending
  // clear. Changes at 0, 500 and 1000 ms therefore hide the badge at 2200 ms, not at 1200 ms.
  desktop.zoom_indicator =
      ui::spawn(cx.app().executor(), zoom_indicator_task(cx.weak_entity(), ui::AsyncApp(cx.app())));
  cx.notify();
}

void clear_zoom_indicator(state::Desktop& desktop, ui::Context<state::Desktop>& cx) {
  desktop.zoom_indicator = {};
  cx.notify();
}

// The parameters are taken by value because the coroutine still needs them after the sleep. The
// weak handle does not keep the Desktop alive meanwhile.
ui::Task<void> zoom_indicator_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kZoomIndicatorTime);
  (void)app.update(desktop, [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    clear_zoom_indicator(d, cx);
  });
}

}  // namespace marvek::appearance

namespace marvek::appearance {

std::optional<ui::AnyElement> zoom_indicator(const state::Desktop& desktop) {
  std::optional<std::string> text = zoom_badge(desktop);
  if (!text) return std::nullopt;
  using namespace ui;
  auto pill = div("zoom-level")
                  .padding_x(rem(0.75))
                  .padding_y(rem(0.25))
                  .rounded(px(8))
                  .border(px(1))
                  .border_color(themed(rgb(201, 207, 217), rgb(53, 62, 78)))
                  .bg(themed(rgb(233, 236, 240), rgb(38, 44, 56)))
                  .shadow(BoxShadow{rgba(0, 0, 0, 0.1f), Point{0, 4}, 6, -1})
                  .shadow(BoxShadow{rgba(0, 0, 0, 0.1f), Point{0, 2}, 4, -2})
                  .text_size(rem(0.875))
                  .font_weight(500)
                  .child(div("zoom-level-text").child(std::move(*text)));
  // Pinned to both the left and right edge, the anchor spans the window's width, which lets it
  // centre a pill of any width.
  return AnyElement(div("zoom-anchor")
                        .absolute()
                        .top(px(52))
                        .left(px(0))
                        .right(px(0))
                        .flex()
                        .flex_row()
                        .justify_center()
                        .child(std::move(pill)));
}

void zoom_by(state::Desktop& desktop, float (*step)(float), ui::Window& window,
             ui::Context<state::Desktop>& cx) {
  // The factor is read when the step runs, so two queued zoom-ins from 1.0 give 1.1 and then 1.25.
  set_zoom(desktop, step(desktop.settings.appearance.zoom), &window, cx);
}

void deferred_zoom_step(ui::Window& window, ui::WeakEntity<state::Desktop> desktop,
                        float (*step)(float)) {
  // The window's defer runs only while the window still exists.
  window.defer([desktop = std::move(desktop), step](ui::Window& w, ui::App& app) {
    (void)desktop.update(app, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      zoom_by(d, step, w, cx);
    });
  });
}

}  // namespace marvek::appearance
