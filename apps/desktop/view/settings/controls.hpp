#pragma once

// The settings window's element builders: the section block, the status line, the settings
// button, the switch row, the option row and the level slider. They hold no state; each change
// runs an action of settings_handlers/ or a preference setter, after which the window is drawn
// again from the Desktop.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings_handlers/sliders.hpp"
#include "settings_handlers/window.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::settings {

using Weak = ui::WeakEntity<desktop::state::Desktop>;

// A row with its items centred on the cross axis, and a block that takes the room its row leaves.
ui::Div centred_row(ui::Length gap);
ui::Div grow_block();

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

// Click and Enter/Space (which then stops the key) run `action`; the element takes the focus.
ui::Div activatable(ui::Div element, const ui::ElementId& id, ui::Window& window, const Weak& weak,
                    RowAction action);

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

// A device list's pick: the device's name, none for the system default.
using DevicePick = std::function<void(desktop::state::Desktop&, std::optional<std::string>, Cx&)>;
using DeviceList = std::vector<std::pair<std::string, std::string>>;  // (name, description)

// A bordered list, scrolling past 148 px, of "System default" and then one row per device,
// (id, n) with its text (id, n + 1000) and, on the device in use, "in use" (id, n + 2000). The
// saved choice is marked; a saved device missing from the list marks no row. `label` names the
// list for assistive technology only.
ui::AnyElement device_list_panel(std::string_view id, std::string_view label,
                                 const DeviceList& devices, const std::optional<std::string>& saved,
                                 const std::optional<std::string>& in_use, DevicePick pick,
                                 ui::Window& window, const Weak& weak);

// The speech probability above which the voice gate opens for a sensitivity (not a number reads
// as 0.5, the rest is clamped to 0..1), and the one down to which an open gate stays open.
float gate_open_threshold(float sensitivity);
float gate_hold_threshold(float sensitivity);

// The dotted settings key a slider's target changes ("presence_volumes" for a session's).
std::string level_key(const LevelTarget& target);

// "Muted" or "{} % ({:+.1f} dB)" for volumes; the sensitivity with its speech threshold.
std::string level_label(const LevelTarget& target, float value);

// The filled part of a meter and a mark on it, as fractions of the bar.
struct MeterFill {
  float fraction = 0;
  ui::ThemedColor color;
};
struct MeterMark {
  float position = 0;
  ui::ThemedColor color;
};
// A level row's reading for assistive technology.
struct LevelNumeric {
  double value = 0;
  double min = 0;
  double max = 0;
};
ui::AnyElement level_mark(const MeterMark& mark);
// An 8 px bar: the bordered track, the fill (none: empty) and the marks in order.
ui::AnyElement level_meter(const std::optional<MeterFill>& fill,
                           const std::vector<MeterMark>& marks);
// The title and value text, the meter (its element carrying `id` and the reading) and the help
// line, (id, 1) to (id, 3).
ui::AnyElement level_row(std::string_view id, std::string_view title, std::string_view value_text,
                         ui::AnyElement meter, std::string help,
                         const std::optional<LevelNumeric>& numeric);

// A caption with the level label over a slider drawn for the settings window's current opening;
// the pointer, drag, release, keys and assistive technology's increment, decrement and set value
// go to settings_handlers/sliders. A slider whose key the system configuration fixes is drawn
// grey and takes no input.
// `caption` is drawn, `label` names the slider for assistive technology.
ui::AnyElement level_slider_panel(const desktop::state::Desktop& desktop, std::string_view id,
                                  std::string_view caption, std::string_view label,
                                  const LevelSlider& slider, ui::Window& window, const Weak& weak);

}  // namespace marvek::settings
