#pragma once

// The settings window's element builders: the section block, the status line, the settings
// button, the switch row, the option row and the level slider. They hold no state; each change
// runs an action of settings_handlers/ or a preference setter, after which the window is drawn
// again from the Desktop.

#include <string>
#include <string_view>
#include <vector>

#include "settings_handlers/sliders.hpp"
#include "settings_handlers/window.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::settings {

using Weak = ui::WeakEntity<desktop::state::Desktop>;

// A column headed by `title` (also the heading's element id).
ui::AnyElement section(std::string_view title, std::vector<ui::AnyElement> children);
// A line of small wrapping text in `color`; the text element carries `id`.
ui::AnyElement status_line(const ui::ElementId& id, std::string text, ui::ThemedColor color);

// A button's colours: its fill, its fill under the pointer and its label's.
struct ButtonLook {
  ui::ThemedColor fill;
  ui::ThemedColor hover;
  ui::ThemedColor text;
};
extern const ButtonLook kNeutralButton;

// A labelled button with the three-way activation (click, Enter/Space, the focus wrapper's
// activation through the modal gate); `label` is its "button-label", `name` its accessible name
// (the label when empty).
ui::AnyElement settings_button(const ui::ElementId& id, std::string_view label, ui::Window& window,
                               const Weak& weak, desktop::view::ButtonAction action,
                               std::string_view name = {}, const ButtonLook& look = kNeutralButton);

// An on/off row: the whole row runs `toggle` on a click or Enter/Space.
ui::AnyElement switch_row(std::string_view id, std::string_view title, std::string detail,
                          bool checked, ui::Window& window, const Weak& weak, RowAction toggle);

struct ChoiceOption {
  std::string_view label;
  bool selected = false;
  RowAction on_select;
};
// A row of option buttons, ids (id, index), each running its option's action.
ui::AnyElement segmented_choice(std::string_view id, std::string_view caption,
                                std::vector<ChoiceOption> options, ui::Window& window,
                                const Weak& weak);

// The control for one dotted settings key: dimmed and closed to the pointer, with the note
// "Set by your system configuration", when the system configuration fixes that key.
ui::AnyElement managed_note(const desktop::state::Desktop& desktop, std::string_view key,
                            ui::AnyElement control);

// "Muted" or "{} % ({:+.1f} dB)" for volumes; the sensitivity with its speech threshold.
std::string level_label(const LevelTarget& target, float value);

// A caption with the level label over a slider drawn for the settings window's current opening;
// the pointer, drag, release and keys go to settings_handlers/sliders.
// `caption` is drawn, `label` names the slider for assistive technology.
ui::AnyElement level_slider_panel(const desktop::state::Desktop& desktop, std::string_view id,
                                  std::string_view caption, std::string_view label,
                                  const LevelSlider& slider, ui::Window& window, const Weak& weak);

}  // namespace marvek::settings
