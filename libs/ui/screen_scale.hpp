#pragma once

// Device pixels per layout pixel of the screen the window is shown on, as the platform reports
// it. Pictures made for the window (formulas) are asked at this density, so that they are drawn
// one pixel to one device pixel instead of being stretched. 1 until a platform sets it.

#include "ui/app.hpp"
#include "ui/window.hpp"

namespace marvek::ui {

struct ScreenScale {
  float ratio = 1;
};

inline float screen_scale(const App& app) {
  const ScreenScale* scale = app.try_global<ScreenScale>();
  return scale != nullptr && scale->ratio > 0 ? scale->ratio : 1.0F;
}

// Device pixels per content pixel of a window: its zoom times the density of its screen.
inline float device_scale(const Window& window) {
  return window.zoom() * screen_scale(window.app());
}

}  // namespace marvek::ui
