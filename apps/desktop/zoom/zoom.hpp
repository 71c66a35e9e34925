// The main window's zoom: the preset steps of the zoom actions, storing and saving a new factor,
// and the passing "Zoom {} %" badge.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "session/settings/record.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek {

// The main window's zoom actions.
struct ZoomIn {
  static constexpr std::string_view kName = "marvek::ZoomIn";
};
struct ZoomOut {
  static constexpr std::string_view kName = "marvek::ZoomOut";
};
struct ResetZoom {
  static constexpr std::string_view kName = "marvek::ResetZoom";
};

}  // namespace marvek

namespace marvek::appearance {

namespace state = desktop::state;

inline constexpr std::array<float, 13> kZoomPresets = {0.5f,  0.67f, 0.75f, 0.8f, 0.9f, 1.0f, 1.1f,
                                                       1.25f, 1.5f,  1.75f, 2.0f, 2.5f, 3.0f};
inline constexpr auto kZoomIndicatorTime = std::chrono::milliseconds(1200);

// The smallest preset above z + 0.001, else min(z, 3.0).
float next_zoom_step(float z);
// The largest preset below z − 0.001, else max(z, 0.5).
float previous_zoom_step(float z);
inline float zoom_in_step(float z) { return next_zoom_step(z); }
inline float zoom_out_step(float z) { return previous_zoom_step(z); }
inline float reset_zoom_step(float) { return 1.0f; }

// The window's content scale for a factor: within 0.25..5.0, 1.0 for one that is not a number.
float content_scale(float zoom);

// Sets the window's content scale from the live factor (start-up and every zoom change).
void apply_zoom(const state::Desktop& desktop, ui::Window& window);

// Whether the views draw their light colours: the "light" theme, or "system" while the window
// reports a light appearance.
bool light_appearance(session::settings::Theme theme, ui::WindowAppearance window);
// The live appearance settings on the window: the process-wide light flag every colour pair
// reads, and the content scale; the window is drawn again. The fonts are read from the
// settings where the views are built. The default of `DesktopCalls::apply_appearance`.
void apply_appearance(state::Desktop& desktop, ui::Window& window,
                      ui::Context<state::Desktop>& cx);

// "Zoom {} %" with the factor × 100 rounded, while the indicator slot holds its task.
std::optional<std::string> zoom_badge(const state::Desktop& desktop);

// Stores the factor by the common setter path (normalised, the managed configuration laid over
// it; only a changed result is saved, published and made live, a failed save going to the status
// line and keeping the factor), then applies the appearance when there is a window and restarts
// the badge, also when nothing changed.
void set_zoom(state::Desktop& desktop, float zoom, ui::Window* window,
              ui::Context<state::Desktop>& cx);
void clear_zoom_indicator(state::Desktop& desktop, ui::Context<state::Desktop>& cx);
ui::Task<void> zoom_indicator_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app);

// The "Zoom {} %" pill near the top of the window while the badge shows.
std::optional<ui::AnyElement> zoom_indicator(const state::Desktop& desktop);
// A zoom action's step, deferred on its window: once the update has ended, the step applied to
// the live factor of the Desktop, when the window and the Desktop still exist.
void deferred_zoom_step(ui::Window& window, ui::WeakEntity<state::Desktop> desktop,
                        float (*step)(float));
// One zoom action: the step applied to the live factor.
void zoom_by(state::Desktop& desktop, float (*step)(float), ui::Window& window,
             ui::Context<state::Desktop>& cx);

}  // namespace marvek::appearance
