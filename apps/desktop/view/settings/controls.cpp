/*
 * Supplies the building blocks of the settings window: rows, buttons, switches, choices, device
 * lists and level meters. Most take the present value and a callback, and hold no state of their
 * own, so a change shows once the Desktop is drawn again. Simple controls pass through
 * activatable, which adds focus, click and keys in one place, while settings_button goes through
 * three_way instead. The level functions turn a LevelTarget into its configuration key and its
 * text, which level_slider_panel joins with the slider. managed_note wraps a finished control when
 * the system configuration fixes its key.
 */
#include "view/settings/controls.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "handlers/content_wheel.hpp"
#include "layout/reveal.hpp"
#include "scrolling/scroll_area.hpp"
#include "session/config/managed.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/elements/level_slider.hpp"

namespace marvek::settings {

namespace {

using namespace ui;
using desktop::state::Desktop;

const ThemedColor kQuiet{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kStrong{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kButtonBg{rgb(233, 236, 240), rgb(38, 44, 56)};
// Also the ground of the selected option in segmented_choice, so a change here shows in both
// places.
const ThemedColor kButtonHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kChoiceBg{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kChoiceBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kTrackOn{rgb(19, 128, 79), rgb(60, 207, 142)};
const ThemedColor kTrackOff{rgb(201, 207, 217), rgb(53, 62, 78)};

// A caption at the left and a value text at the right, (id, 1) and (id, 2).
Div value_header(std::string_view id, std::string_view caption, std::string value) {
  return div()
      .flex()
      .flex_row()
      .justify_between()
      .gap(rem(0.75f))
      .text_size(rem(0.875f))
      .child(div(ElementId(id, 1)).child(std::string(caption)))
      .child(div().text_color(kMuted).child(div(ElementId(id, 2)).child(std::move(value))));
}

Div value_panel(std::string_view id, std::string_view caption, std::string label, Div slider) {
  return div()
      .flex()
      .flex_col()
      .gap(rem(0.5f))
      .child(value_header(id, caption, std::move(label)))
      .child(std::move(slider));
}

}  // namespace

// Uses colours declared above it in this file, so they are initialised first. Code in another
// source file that reads it while its own globals are being set up has no such assurance.
const ButtonLook kNeutralButton{kButtonBg, kButtonHover, kStrong};

Div centred_row(Length gap) { return div().flex().flex_row().items_center().gap(gap); }

// The zero basis shares out the room regardless of the length of the content, and the zero minimum
// width lets a long text shrink instead of pushing its neighbours out of the row.
Div grow_block() { return div().flex_grow(1).flex_shrink(1).flex_basis(relative(0)).min_w(px(0)); }

// Click and Enter/Space (which then stops) run the stored action; no modal gate, as for every
// generic row of the window.
Div activatable(Div element, const ElementId& id, Window& window, const Weak& weak,
                RowAction action) {
  // Callers pass the id they gave the element, so that looking up the same id elsewhere, as the
  // font chooser does to move the focus, finds this handle.
  const FocusHandle focus = desktop::layout::register_focusable(window, id).focus;
  // One action serves both handlers below and lives as long as either of them.
  auto shared = std::make_shared<RowAction>(std::move(action));
  // Shown where the keyboard is, as the window's buttons are.
  element = kit::show_focus(std::move(element), focus, window);
  return std::move(element)
      .track_focus(focus)
      .on_click([weak, shared](const ClickEvent&, Window& w, App& app) {
        (void)weak.update(app, [&](Desktop& d, Cx& cx) { row_click(d, *shared, &w, cx); });
      })
      .on_key_down([weak, shared](const KeyDownEvent& e, Window& w, App& app) {
        // Filled in by the update below, which runs before the next statement. If the Desktop is
        // gone and the update does not run, it stays false and the key travels on.
        bool stop = false;
        (void)weak.update(
            app, [&](Desktop& d, Cx& cx) { stop = row_key(d, *shared, e.keystroke.key, &w, cx); });
        // Stops only the keys that row_key reports as used, so Tab, arrows and Escape still reach
        // the handlers around this element.
        if (stop) w.stop_propagation();
      });
}

// The title doubles as the heading's id, so two sections drawn in the same place need different
// titles. The children are moved into the column in the order given.
AnyElement section(std::string_view title, std::vector<AnyElement> children) {
  Div column = div()
                   .flex()
                   .flex_col()
                   .gap(rem(0.75f))
                   .child(div(ElementId::named(title))
                              .role(Role::Heading)
                              .text_size(rem(0.75f))
                              .font_weight(700)
                              .text_color(kQuiet)
                              .child(std::string(title)));
  for (AnyElement& child : children) column = std::move(column).child(std::move(child));
  return column;
}

// Takes the full width with normal wrapping, so a long message runs over several lines instead of
// being cut off.
AnyElement status_line(const ElementId& id, std::string text, ThemedColor color) {
  return div()
      .text_size(rem(0.75f))
      .text_color(color)
      .child(div()
                 .w(relative(1))
                 .min_w(px(0))
                 .whitespace_normal()
                 .child(div(id).child(std::move(text))));
}

// The label is what is shown and name is what is read out; an empty name falls back to the label.
// A long label wraps inside the button, which can shrink but not grow past its parent's width.
AnyElement settings_button(const ElementId& id, std::string_view label, Window& window,
                           const Weak& weak, desktop::view::ButtonAction action,
                           std::string_view name, const ButtonLook& look) {
  // The hover callback carries a plain colour, so the theme's choice is made here, on each build
  // of the button.
  const Hsla hover = look.hover.resolve();
  Div b = div(id)
              .flex_shrink(0)
              .max_w(relative(1))
              .min_w(px(0))
              .padding_y(px(6))
              .padding_x(rem(0.75f))
              .rounded(px(6))
              .cursor_pointer()
              .text_size(rem(0.875f))
              .font_weight(500)
              .text_color(look.text)
              .bg(look.fill)
              .hover([hover](StyleRefiner& s) { s.bg(hover); })
              .role(Role::Button)
              .aria_label(name.empty() ? label : name)
              .child(div().min_w(px(0)).whitespace_normal().child(
                  div("button-label").child(std::string(label))));
  return desktop::view::three_way(std::move(b), id, window, weak, std::move(action));
}

// The whole row is the switch: the track has no handler of its own, so a click on the title or the
// detail works as well. It draws the checked value it is given, and the toggle callback has to
// bring about any change.
AnyElement switch_row(std::string_view id, std::string_view title, std::string detail, bool checked,
                      Window& window, const Weak& weak, RowAction toggle) {
  const ElementId row_id = ElementId::named(id);
  // The 16 px knob and 3 px of padding on each side make up the height of 22. Across, 40 - 6 - 16
  // leaves the knob 18 px to travel between its two ends.
  Div track = div()
                  .w(px(40))
                  .h(px(22))
                  .flex_shrink(0)
                  .rounded_full()
                  .padding(px(3))
                  .flex()
                  .flex_row()
                  .bg(checked ? kTrackOn : kTrackOff)
                  .child(div().w(px(16)).h(px(16)).rounded_full().bg(rgb(255, 255, 255)));
  track = checked ? std::move(track).justify_end() : std::move(track).justify_start();
  Div row = div(row_id)
                .role(Role::CheckBox)
                .aria_label(title)
                .aria_checked(checked)
                .flex()
                .flex_row()
                .items_center()
                .gap(rem(0.75f))
                .cursor_pointer()
                .child(grow_block()
                           .flex()
                           .flex_col()
                           .child(div()
                                      .text_size(rem(0.875f))
                                      .font_weight(500)
                                      .child(div(ElementId(id, 1)).child(std::string(title))))
                           .child(div()
                                      .text_size(rem(0.75f))
                                      .text_color(kMuted)
                                      .child(div(ElementId(id, 2)).child(std::move(detail)))))
                .child(std::move(track));
  return activatable(std::move(row), row_id, window, weak, std::move(toggle));
}

// Draws the options as equal shares of one row. It marks whichever options say they are selected
// and does not check that there is exactly one, so that is up to the caller.
AnyElement segmented_choice(std::string_view id, std::string_view caption,
                            std::vector<ChoiceOption> options, Window& window, const Weak& weak) {
  Div row = div(ElementId::named(id))
                .role(Role::Group)
                .aria_label(caption)
                .flex()
                .flex_row()
                .padding(px(3))
                .gap(px(3))
                .rounded(px(8))
                .border(px(1))
                .border_color(kChoiceBorder)
                .bg(kChoiceBg);
  const Hsla strong = kStrong.resolve();
  for (std::size_t i = 0; i < options.size(); ++i) {
    ChoiceOption& option = options[i];
    // The buttons take the ids 0, 1, 2 and so on, and their labels start at 100 under the same
    // name. The two stay apart as long as there are no more than 100 options.
    const ElementId option_id(id, i);
    Div button = div(option_id)
                     .role(Role::Button)
                     .aria_label(option.label)
                     .aria_checked(option.selected)
                     .flex()
                     .justify_center()
                     .cursor_pointer()
                     .rounded(px(6))
                     .min_w(px(0))
                     .whitespace_normal()
                     .flex_grow(1)
                     .flex_shrink(1)
                     .flex_basis(relative(0))
                     .padding_y(px(6))
                     .text_size(rem(0.875f))
                     .text_color(option.selected ? kStrong : kMuted)
                     .hover([strong](StyleRefiner& s) { s.text_color(strong); })
                     .child(div(ElementId(id, i + 100)).child(std::string(option.label)));
    // Every option paints its own ground: the focus ring, a shadow, then shows only around it.
    button = std::move(button).bg(option.selected ? kButtonHover : kChoiceBg);
    // Moves the callback out of the option, which is fine because options is this function's own
    // copy and each entry is visited once.
    row = std::move(row).child(
        activatable(std::move(button), option_id, window, weak, std::move(option.on_select)));
  }
  return row;
}

// Returns the control unchanged unless its key is managed, so callers can wrap every item without
// testing first. A managed one is dimmed, gets a note below it, and is covered by a layer that
// takes the mouse. That layer must stay the last child to lie on top, and needs the relative
// parent to cover just this group.
AnyElement managed_note(const Desktop& desktop, std::string_view key, AnyElement control) {
  if (!session::config::is_managed_key(desktop.config, key)) return control;
  return div(ElementId::key("managed-{}", key))
      .role(Role::Group)
      .aria_label("Set by your system configuration")
      .relative()
      .flex()
      .flex_col()
      .gap(rem(0.25f))
      .child(div().opacity(0.5f).child(std::move(control)))
      .child(centred_row(rem(0.25f))
                 .text_size(rem(0.75f))
                 .text_color(kMuted)
                 .child(icon("lock").size(px(12)).tint(kMuted))
                 .child(div("managed-note").child("Set by your system configuration")))
      .child(div().absolute().inset(px(0)).cursor(CursorStyle::NotAllowed).block_mouse());
}

// In each device pair the first part is what is compared with saved and in_use and handed to pick,
// and the second is the text shown. Picking the default row hands over no name.
AnyElement device_list_panel(std::string_view id, std::string_view label, const DeviceList& devices,
                             const std::optional<std::string>& saved,
                             const std::optional<std::string>& in_use, DevicePick pick,
                             Window& window, const Weak& weak) {
  // The first two repeat colours used by the font chooser's rows but are separate constants, so a
  // change there does not carry over to this list.
  const ThemedColor selected_fill{rgb(211, 217, 226), rgb(44, 52, 67)};
  const ThemedColor row_hover{rgb(230, 233, 238), rgb(35, 42, 54)};
  const ThemedColor mark_on{rgb(59, 91, 219), rgb(91, 124, 250)};
  const ThemedColor mark_off{rgb(201, 207, 217), rgb(53, 62, 78)};
  const ThemedColor in_use_text{rgb(19, 128, 79), rgb(60, 207, 142)};
  // All rows call the same callback, so they share one copy; each row keeps only its own name
  // beside it.
  auto shared_pick = std::make_shared<DevicePick>(std::move(pick));
  const Hsla hover = row_hover.resolve();
  Div column = div().flex().flex_col().padding(rem(0.25f));
  // Runs one past the number of devices because row 0 is the system default, and device n sits at
  // row n + 1. With no devices at all the list still offers the default.
  for (std::size_t index = 0; index <= devices.size(); ++index) {
    std::optional<std::string> name;
    std::string text = "System default";
    if (index > 0) {
      name = devices[index - 1].first;
      text = devices[index - 1].second;
    }
    // Two empty optionals are equal, so having nothing saved selects the default row. A saved
    // device that is no longer in the list matches no row, and then none is marked.
    const bool selected = name == saved;
    // The test for a name is needed because of that same equality: without it the default row
    // would say "in use" whenever no device is known to be in use.
    const bool used = name && name == in_use;
    // Rows count from 0, their texts from 1000 and the "in use" marks from 2000 under one name, so
    // the ids stay distinct up to 1000 rows.
    const ElementId row_id(id, index);
    Div mark = div().w(px(14)).h(px(14)).flex_shrink(0).rounded_full().border(px(2)).border_color(
        selected ? mark_on : mark_off);
    if (selected) mark = std::move(mark).bg(mark_on);
    Div row = div(row_id)
                  .role(Role::Button)
                  .aria_label(text)
                  .aria_checked(selected)
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(rem(0.5f))
                  .padding_y(px(6))
                  .padding_x(rem(0.5f))
                  .rounded(px(6))
                  .cursor_pointer()
                  .text_size(rem(0.875f))
                  .when(selected, [&](Div& r) { std::move(r).bg(selected_fill); })
                  .hover([hover](StyleRefiner& s) { s.bg(hover); })
                  .child(std::move(mark))
                  .child(grow_block().overflow_hidden().whitespace_nowrap().child(
                      div(ElementId(id, index + 1000)).child(text)));
    if (used) {
      row = std::move(row).child(div()
                                     .text_size(rem(0.75f))
                                     .text_color(in_use_text)
                                     .child(div(ElementId(id, index + 2000)).child("in use")));
    }
    column = std::move(column).child(activatable(
        std::move(row), row_id, window, weak,
        [shared_pick, name](Desktop& d, Window*, Cx& cx) { (*shared_pick)(d, name, cx); }));
  }
  return div()
      .rounded(px(8))
      .bg(kChoiceBg)
      .border(px(1))
      .border_color(kChoiceBorder)
      .child(desktop::handlers::route_column_wheel(
          desktop::scrolling::scroll_column(id, label, 148, window, std::move(column)), id, window,
          weak));
}

// Maps a sensitivity to the speech probability that opens the gate, falling as the sensitivity
// rises. Two straight lines meet at the middle: 0 gives 0.90, 0.5 gives 0.40 and 1 gives 0.10.
float gate_open_threshold(float sensitivity) {
  // NaN has to be caught first, since clamp would hand it back unchanged; it counts as the middle
  // setting. Values outside the range take the nearer end.
  const float c = std::isnan(sensitivity) ? 0.5f : std::clamp(sensitivity, 0.0f, 1.0f);
  // The steeper half: a sensitivity of 0.25 weighs both ends equally and gives 0.5 * 0.90 + 0.5 *
  // 0.40 = 0.65.
  if (c <= 0.5f) return (1 - 2 * c) * 0.90f + 2 * c * 0.40f;
  // Stretches the upper half to run from 0 to 1, so 0.75 becomes 0.5 and the result is 0.5 * 0.40
  // + 0.5 * 0.10 = 0.25. At 0.5 both branches give 0.40, so there is no jump.
  const float t = 2 * (c - 0.5f);
  return (1 - t) * 0.40f + t * 0.10f;
}

// Half the opening threshold, so a level hovering around the opening point does not cross both. It
// goes from 0.45 at sensitivity 0 down to 0.05 at 1, where the half just meets the floor.
float gate_hold_threshold(float sensitivity) {
  return std::max(gate_open_threshold(sensitivity) / 2, 0.05f);
}

// Gives the key that level_slider_panel looks up among the managed ones, so its spelling has to
// match the configuration. For a user volume with key "abc" it is "user_volumes.abc".
std::string level_key(const LevelTarget& target) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, UserVolume>) {
          return "user_volumes." + t.key;
        } else if constexpr (std::is_same_v<T, ServerVolume>) {
          return "server_volumes." + t.key;
        } else if constexpr (std::is_same_v<T, VoiceActivitySensitivity>) {
          return "audio.vad_sensitivity";
        } else if constexpr (std::is_same_v<T, SoundVolume>) {
          return "sound_volume";
        } else {
          // Takes every kind not named above. A new alternative in LevelTarget would compile and
          // land here, so it needs a branch of its own.
          return "presence_volumes";
        }
      },
      target);
}

// Sensitivity is worded as the threshold it leads to, and the rest as a volume. A sensitivity of
// 0.75 reads "75 % · opens above 25 % speech probability".
std::string level_label(const LevelTarget& target, float value) {
  if (std::holds_alternative<VoiceActivitySensitivity>(target)) {
    return fmt::format("{:.0f} % · opens above {:.0f} % speech probability", value * 100,
                       gate_open_threshold(value) * 100);
  }
  // Written as a negation so that NaN also counts as muted, along with zero and below. It also
  // keeps log10 below to positive values.
  if (!(value > 0)) return "Muted";
  // The value is an amplitude factor, hence 20 times the logarithm: 0.5 reads "50 % (-6.0 dB)" and
  // 1 reads "100 % (+0.0 dB)".
  return fmt::format("{:.0f} % ({:+.1f} dB)", value * 100, 20 * std::log10(value));
}

// The left margin of -1 centres the 2 px line on its position. Its 14 px reach 3 px above and
// below the 8 px bar, which is the room level_meter leaves as margins.
AnyElement level_mark(const MeterMark& mark) {
  return div()
      .absolute()
      .top(px(-3))
      .h(px(14))
      .left(relative(std::clamp(mark.position, 0.0f, 1.0f)))
      .margin_left(px(-1))
      .w(px(2))
      .rounded(px(1))
      .bg(mark.color);
}

// Draws in layers: the empty track, then the fill, then the marks, so that a mark stays visible
// where the fill has passed it. Without a fill the track and the marks still show.
AnyElement level_meter(const std::optional<MeterFill>& fill, const std::vector<MeterMark>& marks) {
  Div meter =
      div()
          .relative()
          .w(relative(1))
          .h(px(8))
          .margin_top(px(3))
          .margin_bottom(px(3))
          .child(
              div().absolute().inset(px(0)).rounded_full().bg(kChoiceBg).border(px(1)).border_color(
                  kChoiceBorder));
  if (fill) {
    // A NaN fraction draws an empty bar. It is tested first because clamp would let it through
    // into the width.
    const float fraction =
        std::isnan(fill->fraction) ? 0.0f : std::clamp(fill->fraction, 0.0f, 1.0f);
    meter = std::move(meter).child(div()
                                       .absolute()
                                       .top(px(0))
                                       .bottom(px(0))
                                       .left(px(0))
                                       .w(relative(fraction))
                                       .rounded_full()
                                       .bg(fill->color));
  }
  for (const MeterMark& mark : marks) meter = std::move(meter).child(level_mark(mark));
  return meter;
}

// Shows a finished meter between its heading and its help text; unlike level_slider_panel it has
// nothing to operate. The help text takes number 3 because value_header already uses 1 and 2 under
// the same id.
AnyElement level_row(std::string_view id, std::string_view title, std::string_view value_text,
                     AnyElement meter, std::string help,
                     const std::optional<LevelNumeric>& numeric) {
  Div shown = div(ElementId::named(id))
                  .role(Role::Status)
                  .aria_label(title)
                  .w(relative(1))
                  .child(std::move(meter));
  // Without numbers the meter is announced by its title alone, so a missing reading is not given
  // out as zero.
  if (numeric) {
    shown =
        std::move(shown).aria_value(AccessibleValue{numeric->value, numeric->min, numeric->max, 0});
  }
  return div()
      .flex()
      .flex_col()
      .gap(rem(0.25f))
      .child(value_header(id, title, std::string(value_text)))
      .child(std::move(shown))
      .child(div()
                 .text_size(rem(0.75f))
                 .text_color(kQuiet)
                 .child(div(ElementId(id, 3)).child(std::move(help))));
}

// Reads the level once and uses it for both the text and the slider, so the two agree within a
// draw.
AnyElement level_slider_panel(const Desktop& desktop, std::string_view id, std::string_view caption,
                              std::string_view accessible, const LevelSlider& slider,
                              Window& window, const Weak& weak) {
  const float value = current_level(desktop, slider.target);
  // Asks about this target's own key, so one managed volume does not mark the others as managed.
  // The answer goes to the slider in its spec instead of through managed_note.
  const bool managed = session::config::is_managed_key(desktop.config, level_key(slider.target));
  LevelSliderSpec spec{slider, std::string(id), std::string(accessible), value, managed};
  return value_panel(id, caption, level_label(slider.target, value),
                     level_slider(spec, window, weak));
}

}  // namespace marvek::settings
