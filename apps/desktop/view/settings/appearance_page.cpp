/*
 * Builds the appearance controls from the Desktop's current settings and sends each change back
 * through callbacks that run on the Desktop. appearance_section puts the page together, and
 * choices_panel, font_picker and the stepper helpers draw its parts. Two states must agree while a
 * font is being chosen: Desktop::font_chooser says whether a chooser is open and of which kind,
 * and the FontChooserSurface global holds the field, subscriptions and scroll that go with it.
 * follow_chooser brings the second in line with the first before the panel is drawn. Focus returns
 * to a picker through refocus_picker, set by the code that closes the chooser and used up when
 * font_picker next runs.
 */
#include "view/settings/appearance_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "handlers/content_wheel.hpp"
#include "layout/reveal.hpp"
#include "preferences/setters.hpp"
#include "scrolling/scroll_area.hpp"
#include "settings_handlers/window.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "view/elements/first_focus.hpp"
#include "view/elements/list_keys.hpp"
#include "zoom/zoom.hpp"

namespace marvek::appearance {

namespace {

using namespace ui;
using desktop::state::Desktop;
using settings::Cx;
using settings::RowAction;
using settings::Weak;
using Elements = std::vector<AnyElement>;

// Each pair holds the light theme's colour first and the dark theme's second, as the near-black
// and near-white of kGlyph show.
const ThemedColor kMuted{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kQuiet{rgb(93, 102, 120), rgb(148, 159, 178)};
const ThemedColor kStepFill{rgb(233, 236, 240), rgb(38, 44, 56)};
const ThemedColor kOpenFill{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kGlyph{rgb(27, 33, 48), rgb(232, 235, 242)};
const ThemedColor kChooserPanel{rgb(230, 232, 236), rgb(15, 18, 24)};
const ThemedColor kSearchFill{rgb(240, 242, 245), rgb(35, 41, 53)};
const ThemedColor kChooserBorder{rgb(225, 228, 234), rgb(38, 45, 58)};
const ThemedColor kRowHover{rgb(230, 233, 238), rgb(35, 42, 54)};
// Takes kRowHover and kMuted from above, so it must stay below them: constants in one source file
// are initialised from top to bottom.
const settings::ButtonLook kResetLook{themed(rgb(255, 255, 255), rgb(28, 33, 43)), kRowHover,
                                      kMuted};
// Caps the rows built per draw, as each one costs an element, its handlers and a focus handle. The
// "System default" row is not counted, so an unfiltered list can reach 61 rows.
constexpr std::size_t kShownFamilies = 60;
// Both bounds can be reached themselves: text_size_step refuses only targets below 12 or above 24.
constexpr float kMinTextSize = 12;
constexpr float kMaxTextSize = 24;

// A caption that takes the room left in its row, (id, n).
Div caption(std::string_view id, std::uint64_t n, std::string_view text) {
  return settings::grow_block()
      .text_size(rem(0.875f))
      .font_weight(500)
      .child(div(ElementId(id, n)).child(std::string(text)));
}

// Each option carries its own theme value into its callback, so a click sets that value whatever
// the theme was when the row was drawn. The detail line names the light or dark style now in use
// only while System is chosen.
AnyElement theme_group(const Desktop& d, Window& window, const Weak& weak) {
  using session::settings::Theme;
  const Theme theme = d.settings.appearance.theme;
  std::vector<settings::ChoiceOption> options;
  for (const auto& [label, value] : std::initializer_list<std::pair<std::string_view, Theme>>{
           {"System", Theme::System}, {"Light", Theme::Light}, {"Dark", Theme::Dark}}) {
    options.push_back(settings::ChoiceOption{
        label, theme == value,
        [value](Desktop& s, Window* w, Cx& cx) { settings::set_theme(s, value, cx, w); }});
  }
  const std::string detail =
      theme == Theme::System ? fmt::format("Follows your desktop's light or dark style (now {}).",
                                           light_theme() ? "light" : "dark")
                             : std::string("System follows your desktop's light or dark style.");
  return div()
      .flex()
      .flex_col()
      .gap(rem(0.5f))
      .child(
          div().text_size(rem(0.875f)).font_weight(500).child(div("theme-heading").child("Theme")))
      .child(settings::segmented_choice("theme", "Theme", std::move(options), window, weak))
      .child(
          div().text_size(rem(0.75f)).text_color(kMuted).child(div("theme-detail").child(detail)));
}

// One function serves both fonts: mono picks the setting, the id and the title, and is captured by
// the click callback. The value text is drawn in the chosen family itself, or in a generic one
// when no family is set.
AnyElement font_picker(const Desktop& d, bool mono, Window& window, const Weak& weak) {
  const std::optional<std::string>& family =
      mono ? d.settings.appearance.mono_font : d.settings.appearance.ui_font;
  const std::string_view id = mono ? "code-font" : "ui-font";
  const std::string_view title = mono ? "Code font" : "Interface font";
  const std::string value = family.value_or("System default");
  // Both tests are needed: with the code font's chooser open, the interface font's button must
  // still report itself as collapsed.
  const bool expanded = d.font_chooser && d.font_chooser->mono == mono;
  const Hsla hover = kOpenFill.resolve();
  Div button = div(ElementId::named(id))
                   .role(Role::Button)
                   .aria_label(fmt::format("{}: {}", title, value))
                   .aria_expanded(expanded)
                   .max_w(px(260))
                   .min_w(px(0))
                   .padding_y(px(6))
                   .padding_x(rem(0.75f))
                   .rounded(px(6))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(rem(0.5f))
                   .cursor_pointer()
                   .text_size(rem(0.875f))
                   .bg(expanded ? kOpenFill : kStepFill)
                   .hover([hover](StyleRefiner& s) { s.bg(hover); })
                   .child(div()
                              .min_w(px(0))
                              .overflow_hidden()
                              .whitespace_nowrap()
                              .text_ellipsis()
                              .font_family(family.value_or(mono ? "monospace" : "sans-serif"))
                              .child(div(ElementId(id, 2)).child(value)))
                   .child(icon("chevron-down").size(px(14)).tint(kMuted));
  // The open chooser of this kind closes again; the other kind's takes its place.
  button = settings::activatable(std::move(button), ElementId::named(id), window, weak,
                                 [mono](Desktop& s, Window*, Cx& cx) {
                                   if (s.font_chooser && s.font_chooser->mono == mono) {
                                     s.font_chooser.reset();
                                   } else {
                                     settings::open_font_chooser(s, mono, cx);
                                   }
                                 });
  // The same state the button's focus lives in, under the same place and id.
  if (std::optional<bool>& refocus = font_chooser_surface(window.app()).refocus_picker;
      refocus == mono) {
    // Reached only when the request names this picker. An empty optional equals neither true nor
    // false, so with no request pending neither picker takes the focus, while a request holding
    // false still counts as one for the interface font.
    desktop::layout::register_focusable(window, ElementId::named(id)).focus.focus(window);
    // The request is good for one draw. Left in place, it would pull the focus back to this button
    // on every later draw.
    refocus.reset();
  }
  return settings::centred_row(rem(0.75f)).child(caption(id, 1, title)).child(std::move(button));
}

// Makes the search field and the family list for the chooser the Desktop has open, or drops
// them once it is closed.
void follow_chooser(const Desktop& d, FontChooserSurface& s, App& app, const Weak& weak) {
  // The family list, the scroll handle and refocus_picker are left alone here. The picker that is
  // to get the focus back reads refocus_picker later in the same pass, so clearing it here would
  // lose the request.
  if (!d.font_chooser) {
    s.mono.reset();
    s.search = {};
    s.subscriptions.clear();
    return;
  }
  // Keeps the typed text, the cursor and the scroll position across redraws. Going straight from
  // one kind to the other fails this test, so the new chooser starts with an empty field and a
  // list at its top.
  if (s.mono == d.font_chooser->mono && s.search) return;
  const bool mono = d.font_chooser->mono;
  // The list is the same for both kinds and survives closing, so listing, lower-casing and sorting
  // the families happens once. Nothing here builds it again, so a font installed later does not
  // join it.
  if (!s.choices) {
    s.choices = std::make_shared<const std::vector<FontChoice>>(
        font_choices_from(app.text_system().font_families()));
  }
  s.mono = mono;
  s.list_scroll = ScrollHandle{};
  // Lets go of the subscription to the previous field before that field is replaced.
  s.subscriptions.clear();
  s.search = app.new_entity<kit::TextField>([mono](Context<kit::TextField>& fcx) {
    kit::TextFieldOptions options;
    options.id = "font-search";
    options.placeholder = mono ? "Search code fonts" : "Search interface fonts";
    options.label = "Search installed fonts";
    return kit::TextField(fcx, std::move(options));
  });
  // Typing changes the field and not the Desktop, so the Desktop has to be told to redraw; the
  // next draw then filters the rows by the new text. The subscription must be stored, or it would
  // end with this statement.
  s.subscriptions.push_back(app.subscribe<InputChanged>(
      s.search, [weak](Entity<kit::TextField>, const InputChanged&, App& a) {
        (void)weak.update(a, [](Desktop&, Cx& cx) { cx.notify(); });
      }));
}

// An empty name stands for the system default, as in font_rows. The row's id is its place in the
// filtered list and not the family, so the same id can belong to another family after the query
// changes.
AnyElement choice_row(std::size_t i, const std::string& name, bool selected, bool mono,
                      Window& window, const Weak& weak) {
  const std::string label = name.empty() ? std::string("System default") : name;
  const Hsla hover = kRowHover.resolve();
  Div row = div(ElementId("font-choice", i))
                .role(Role::Button)
                .aria_label(label)
                .aria_checked(selected)
                .flex_shrink(0)
                .padding_y(px(5))
                .padding_x(rem(0.5f))
                .rounded(px(6))
                .cursor_pointer()
                .text_size(rem(0.875f))
                .when(selected, [](Div& r) { std::move(r).bg(kOpenFill); })
                .hover([hover](StyleRefiner& s) { s.bg(hover); })
                .child(div(ElementId("font-choice-name", i)).child(label));
  // Turns the empty name into no value at all, so that the default is stored as an unset font and
  // not as a family with an empty name.
  std::optional<std::string> family;
  if (!name.empty()) family = name;
  return settings::activatable(std::move(row), ElementId("font-choice", i), window, weak,
                               [mono, family](Desktop& s, Window* w, Cx& cx) {
                                 // The order matters: whether the chooser is still open can only
                                 // be asked after set_font has run. If it stays open, the focus is
                                 // left where it is.
                                 settings::set_font(s, mono, family, cx, w);
                                 // The chooser closes: its picker takes the keys back.
                                 if (!s.font_chooser) {
                                   font_chooser_surface(cx.app()).refocus_picker = mono;
                                 }
                               });
}

// Returns the panel for the open chooser, or nothing when none is open. It has to run while the
// chooser is closed too, because the call to follow_chooser is what drops the old field.
std::optional<AnyElement> choices_panel(const Desktop& d, Window& window, const Weak& weak) {
  FontChooserSurface& s = font_chooser_surface(window.app());
  follow_chooser(d, s, window.app(), weak);
  // The lines below read all three without further checks.
  if (!d.font_chooser || !s.search || !s.choices) return std::nullopt;
  desktop::view::focus_on_first_draw(s.search, window, window.app());
  const bool mono = d.font_chooser->mono;
  const std::optional<std::string>& current =
      mono ? d.settings.appearance.mono_font : d.settings.appearance.ui_font;
  // Filtered afresh on each call from the field's present text, so there is no stored result that
  // could go stale.
  const FontRows rows = font_rows(*s.choices, s.search.read(window.app()).text());
  Div column = div().flex().flex_col();
  std::vector<FocusHandle> row_focus;
  for (std::size_t i = 0; i < rows.names.size(); ++i) {
    const std::string& name = rows.names[i];
    // An unset font selects the row with the empty name. For the other rows an unset font compares
    // unequal to any name, so at most one kind of row can be marked.
    const bool selected = name.empty() ? !current : current == name;
    column = std::move(column).child(choice_row(i, name, selected, mono, window, weak));
    // Uses the id that choice_row has just registered, so this is the row's own focus handle. The
    // handles are gathered in the order the rows are drawn, which is the order the arrow keys
    // need.
    row_focus.push_back(
        desktop::layout::register_focusable(window, ElementId("font-choice", i)).focus);
  }
  // A scroll area of its own, so a family that Tab reaches below its end scrolls into view.
  Div list = desktop::scrolling::scroll_area("font-choices", "Installed fonts", s.list_scroll,
                                             std::move(column))
                 .max_h(px(220));
  list = desktop::handlers::route_area_wheel(std::move(list), "font-choices", s.list_scroll, weak);
  Div panel =
      div("font-chooser")
          .flex()
          .flex_col()
          .padding(rem(0.5f))
          .gap(rem(0.5f))
          .rounded(px(8))
          .bg(kChooserPanel)
          .border(px(1))
          .border_color(kChooserBorder)
          .child(div()
                     .padding_y(px(6))
                     .padding_x(rem(0.5f))
                     .rounded(px(6))
                     .bg(kSearchFill)
                     .border(px(1))
                     .border_color(kChooserBorder)
                     .child(ui::view(s.search)))
          .child(div()
                     .relative()
                     .child(std::move(list))
                     .child(
                         // Laid over the list's own room for it, along its viewport's right edge.
                         desktop::scrolling::scrollbar("font-choices-scrollbar", s.list_scroll,
                                                       kChooserPanel)));
  // The search field takes the keys as the chooser opens; the window's scrolling brings the
  // whole chooser into view with it, else typing would go to a field below the window's edge.
  panel = kit::reveal_on_focus(std::move(panel), s.search.read(window.app()).focus_handle());
  panel = desktop::view::list_arrow_keys(std::move(panel), std::move(row_focus),
                                         s.search.read(window.app()).focus_handle());
  // Escape closes the chooser alone, the keys going back to its picker, not the whole window.
  panel = std::move(panel).on_key_down([weak, mono](const KeyDownEvent& e, Window& w, App& a) {
    // A modified Escape, such as one with Shift held, is left to whoever handles it further out.
    if (e.keystroke.key != keys::kEscape || e.keystroke.modifiers.any()) return;
    (void)weak.update(a, [&](Desktop& live, Cx& cx) {
      live.font_chooser.reset();
      // Goes together with the reset above: closing alone would leave the keys with a search field
      // that the next draw drops.
      font_chooser_surface(a).refocus_picker = mono;
      cx.notify();
    });
    w.stop_propagation();
  });
  // Tells the user the list was cut. With 75 matching families, 60 are listed and this reads "15
  // more: type to narrow down".
  if (rows.more > 0) {
    panel = std::move(panel).child(
        div()
            .padding_x(rem(0.5f))
            .text_size(rem(0.75f))
            .text_color(kQuiet)
            .child(div("font-more").child(fmt::format("{} more: type to narrow down", rows.more))));
  }
  return panel;
}

// A 28 px square step button, (id, 1) for "+" and (id, 0) for "−"; without an action it shows
// the glyph dimmed and does nothing.
AnyElement step_button(std::string_view id, std::string_view glyph, StepperStep step,
                       Window& window, const Weak& weak) {
  // Any glyph but "+" gets 0, so the two buttons of a row differ in id though they share its name.
  // The label ids in stepper_row start at 10 to stay clear of both.
  const ElementId button_id(id, glyph == "+" ? 1 : 0);
  Div button = div(button_id)
                   .role(Role::Button)
                   .aria_label(step.label)
                   .w(px(28))
                   .h(px(28))
                   .flex_shrink(0)
                   .rounded(px(6))
                   .flex()
                   .items_center()
                   .justify_center()
                   .bg(kStepFill)
                   .text_color(step.action ? kGlyph : kQuiet)
                   .child(div().child(std::string(glyph)));
  // Registered before the test for an action, so a button that has just reached the end of its
  // range keeps the keyboard focus. Stepping up to 24 px turns "+" off without throwing the focus
  // elsewhere.
  const FocusHandle focus = desktop::layout::register_focusable(window, button_id).focus;
  // Its ring, and a reveal by the page when Tab reaches it below the window.
  button = kit::show_focus(std::move(button).track_focus(focus), focus, window);
  if (!step.action) return button;
  const Hsla hover = kOpenFill.resolve();
  // The click and key handlers share one action. It is moved out of step, so step.action must not
  // be used below this line.
  auto action = std::make_shared<RowAction>(std::move(*step.action));
  // Unlike the other controls, a step's key goes on travelling.
  return std::move(button)
      .cursor_pointer()
      .hover([hover](StyleRefiner& s) { s.bg(hover); })
      .on_click([weak, action](const ClickEvent&, Window& w, App& app) {
        (void)weak.update(app,
                          [&](Desktop& d, Cx& cx) { settings::row_click(d, *action, &w, cx); });
      })
      .on_key_down([weak, action](const KeyDownEvent& e, Window& w, App& app) {
        (void)weak.update(app, [&](Desktop& d, Cx& cx) {
          (void)settings::row_key(d, *action, e.keystroke.key, &w, cx);
        });
      });
}

AnyElement stepper_row(std::string_view id, std::string_view title, std::string value,
                       StepperStep minus, StepperStep plus, Window& window, const Weak& weak) {
  return settings::centred_row(rem(0.5f))
      .child(caption(id, 10, title))
      .child(step_button(id, "\u2212", std::move(minus), window, weak))
      .child(div()
                 .min_w(px(56))
                 .flex()
                 .flex_row()
                 .justify_center()
                 .text_size(rem(0.875f))
                 .child(div(ElementId(id, 11)).child(std::move(value))))
      .child(step_button(id, "+", std::move(plus), window, weak));
}

// Gives a step without an action when the target leaves the range or changes nothing, which
// step_button then draws dimmed. At 24 px the larger target is 25, so only the smaller step, to
// 23, stays usable.
StepperStep text_size_step(std::string_view label, float size, float target) {
  if (target == size || target < kMinTextSize || target > kMaxTextSize) return {label, {}};
  return {label,
          [target](Desktop& s, Window* w, Cx& cx) { settings::set_text_size(s, target, cx, w); }};
}

// The zoom steps come from previous_zoom_step and next_zoom_step, so there is no range to check
// here: a target equal to the present zoom means there is nothing to do that way.
StepperStep zoom_step(std::string_view label, float zoom, float target) {
  if (target == zoom) return {label, {}};
  return {label, [target](Desktop& s, Window* w, Cx& cx) { set_zoom(s, target, w, cx); }};
}

AnyElement zoom_group(const Desktop& d, Window& window, const Weak& weak) {
  const float zoom = d.settings.appearance.zoom;
  Div detail_row =
      settings::centred_row(rem(0.75f))
          .child(settings::grow_block()
                     .text_size(rem(0.75f))
                     .text_color(kQuiet)
                     .child(div("zoom-detail")
                                .child("Ctrl+= and Ctrl+\u2212 zoom anywhere; Ctrl+0 returns to "
                                       "100 %.")));
  // The button is there only while there is something to reset. The test is exact, so a zoom of
  // 1.001 would show "100 %" above and still offer the reset.
  if (zoom != 1.0f) {
    detail_row = std::move(detail_row)
                     .child(settings::settings_button(
                         "reset-zoom", "Reset", window, weak,
                         [](Desktop& s, Window& w, Cx& cx) { settings::reset_zoom(s, &w, cx); }, {},
                         kResetLook));
  }
  return div()
      .flex()
      .flex_col()
      .gap(rem(0.25f))
      .child(stepper_row("zoom", "Zoom", fmt::format("{:.0f} %", zoom * 100),
                         zoom_step("Zoom out", zoom, previous_zoom_step(zoom)),
                         zoom_step("Zoom in", zoom, next_zoom_step(zoom)), window, weak))
      .child(std::move(detail_row));
}

}  // namespace

// Stores the lower-cased key beside each name so that neither sorting nor each keystroke of a
// search has to convert the names again. The name keeps its spelling for display and for the
// setting.
std::vector<FontChoice> font_choices_from(const std::vector<std::string>& families) {
  std::vector<FontChoice> out;
  for (const std::string& name : families) {
    if (name.starts_with('.')) continue;
    out.push_back(FontChoice{name, unicode::to_lower_text(name)});
  }
  // The name breaks ties between equal keys, which makes the order fixed and puts identical
  // entries side by side for the step below.
  std::ranges::sort(out, [](const FontChoice& a, const FontChoice& b) {
    return std::tie(a.key, a.name) < std::tie(b.key, b.name);
  });
  // unique compares neighbours only, so it relies on the sort above. Two entries "Arial" become
  // one, while "Arial" and "arial" share a key but both stay, as their names differ.
  const auto repeats = std::ranges::unique(out, [](const FontChoice& a, const FontChoice& b) {
    return a.key == b.key && a.name == b.name;
  });
  out.erase(repeats.begin(), repeats.end());
  return out;
}

// Matches anywhere in the name and without regard to case: " Mono " becomes "mono" and finds
// "DejaVu Sans Mono". The choices must already be sorted, since the rows keep their order.
FontRows font_rows(const std::vector<FontChoice>& choices, std::string_view query) {
  const std::string wanted = unicode::to_lower_text(unicode::trim_white_space(query));
  FontRows rows;
  // Tests the trimmed text, so a query of spaces alone still offers the default. As soon as a
  // letter is typed the default row goes, whatever the letter.
  if (wanted.empty()) rows.names.emplace_back();
  std::size_t shown = 0;
  for (const FontChoice& choice : choices) {
    // An empty query is found at position 0 of every key, so it lets all families through without
    // a case of its own.
    if (choice.key.find(wanted) == std::string::npos) continue;
    if (shown < kShownFamilies) {
      rows.names.push_back(choice.name);
      ++shown;
    } else {
      // The loop runs on past the limit just to count, so that more is the exact number left out.
      ++rows.more;
    }
  }
  return rows;
}

// Made empty on the first call and the same object from then on, which is how the callbacks and
// the drawing code come to share it.
FontChooserSurface& font_chooser_surface(App& app) {
  return app.global_or_default<FontChooserSurface>();
}

Elements appearance_section(const Desktop& d, Window& window, const Weak& weak) {
  using settings::managed_note;
  const auto& a = d.settings.appearance;
  Elements out;
  out.push_back(managed_note(d, "appearance.theme", theme_group(d, window, weak)));
  // Built before the pickers and placed after the one it belongs to. There is one call for both
  // kinds, as at most one chooser is open at a time.
  std::optional<AnyElement> panel = choices_panel(d, window, weak);
  out.push_back(managed_note(d, "appearance.ui_font", font_picker(d, false, window, weak)));
  // Reading font_chooser is sound here because choices_panel returns a panel only while it is set.
  // The panel is moved out, which leaves the optional engaged, but the two tests exclude each
  // other, so it is moved once.
  if (panel && !d.font_chooser->mono) out.push_back(std::move(*panel));
  out.push_back(managed_note(d, "appearance.mono_font", font_picker(d, true, window, weak)));
  if (panel && d.font_chooser->mono) out.push_back(std::move(*panel));
  out.push_back(managed_note(
      d, "appearance.text_size",
      stepper_row("text-size", "Message text size", fmt::format("{:.0f} px", a.text_size),
                  text_size_step("Smaller text", a.text_size, a.text_size - 1),
                  text_size_step("Larger text", a.text_size, a.text_size + 1), window, weak)));
  const bool math = a.render_math;
  out.push_back(managed_note(
      d, "appearance.render_math",
      settings::switch_row("render-math", "Render math",
                           "Shows LaTeX between $…$ and $$…$$, and math code blocks, as formulas. "
                           "Others see what was typed.",
                           math, window, weak, [math](Desktop& s, Window* w, Cx& cx) {
                             settings::set_render_math(s, math, cx, w);
                           })));
  out.push_back(managed_note(d, "appearance.zoom", zoom_group(d, window, weak)));
  return out;
}

}  // namespace marvek::appearance
