#pragma once

// The one horizontal level slider that the settings window's panels and the context menus' volume
// rows draw: the track, its fill and the thumb at the value's place on the slider's curve, with
// the pointer, drag, release, keys and assistive technology's increment, decrement and set value
// wired to settings_handlers/sliders. Each handler checks the slider's surface before it changes
// anything, so a slider left over from a closed menu or an earlier opening of the settings window
// is inert.

#include <string>

#include "settings_handlers/sliders.hpp"
#include "ui/ui.hpp"

namespace marvek::settings {

// What one slider is drawn from.
struct LevelSliderSpec {
  LevelSlider slider;    // its surface, target, curve and default
  std::string id;        // the element id
  std::string label;     // the accessible name
  float value = 1.0f;    // the value drawn
  bool managed = false;  // fixed by the system configuration: grey, no handlers
};

ui::Div level_slider(const LevelSliderSpec& spec, ui::Window& window,
                     const ui::WeakEntity<desktop::state::Desktop>& weak);

}  // namespace marvek::settings
