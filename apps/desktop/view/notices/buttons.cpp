/*
 * Styles each kind of button as an element, then passes it to `three_way`, which ties one action
 * to a click, a key press and an activation. Clicks and keys run the action directly, while an
 * activation must first pass `modal_gate_allows`, which reads the open layers and their keyed
 * focus from the Desktop. The handlers hold the Desktop weakly, so a button does not keep it
 * alive. Each builder uses one element id both for the element and for its focus, and attaches the
 * single-click guard, if wanted, before the three handlers.
 */
#include "view/notices/buttons.hpp"

#include <memory>
#include <utility>

#include "layout/reveal.hpp"
#include "scrolling/scroll_area.hpp"
#include "ui/kit/focus/focusable.hpp"
#include "view/elements/icon_button.hpp"
#include "view/layers/layers.hpp"

namespace marvek::desktop::view {
namespace {

using namespace ui;

const ThemedColor kAccent{rgb(59, 91, 219), rgb(91, 124, 250)};
const ThemedColor kAccentHover{rgb(47, 75, 194), rgb(111, 140, 255)};
const ThemedColor kMutedIcon{rgb(71, 80, 102), rgb(154, 164, 183)};
const ThemedColor kIconHover{rgb(211, 217, 226), rgb(44, 52, 67)};
const ThemedColor kFooter{rgb(242, 243, 246), rgb(22, 26, 34)};

// The channels sheet is tested on its own, in addition to what `other_modal_open` reports.
bool any_modal_open(const state::Desktop& d) {
  return other_modal_open(d) || d.root_view.layers.channels_sheet_open;
}

}  // namespace

bool modal_gate_allows(const state::Desktop& desktop, const Window& window,
                       const FocusHandle& activated) {
  if (!any_modal_open(desktop)) return true;
  const LayerState& layers = desktop.root_view.layers;
  // From here on a modal is open, and whatever cannot be resolved is refused: no key, an empty
  // key, a key without a stored focus, or an invalid handle.
  if (!layers.overlay_focus_key || layers.overlay_focus_key->empty()) return false;
  const auto kept = layers.keyed_focus.find(*layers.overlay_focus_key);
  if (kept == layers.keyed_focus.end() || !activated.valid()) return false;
  // Equality admits the modal frame's own focus, containment admits the elements inside it. A
  // button behind the modal matches neither.
  return kept->second == activated || window.focus_contains(kept->second.id(), activated.id());
}

Div three_way(Div element, const ElementId& id, Window& window,
              const WeakEntity<state::Desktop>& weak, ButtonAction action) {
  // The same handle is tracked by the inner overload and drawn by `show_focus`, so the focus ring
  // appears on the element that receives the keys.
  const FocusHandle focus = layout::register_focusable(window, id).focus;
  // The focusable wrapper shows where the keyboard is.
  return kit::show_focus(three_way(std::move(element), focus, weak, std::move(action)), focus,
                         window);
}

Div three_way(Div element, const FocusHandle& focus, const WeakEntity<state::Desktop>& weak,
              ButtonAction action) {
  // `run` is copied into three handlers. The shared pointer gives them one action object, so state
  // the action keeps between calls is common to click, key and activation.
  auto shared = std::make_shared<ButtonAction>(std::move(action));
  auto run = [weak, shared](Window& w, App& app) {
    (void)weak.update(app,
                      [&](state::Desktop& d, Context<state::Desktop>& cx) { (*shared)(d, w, cx); });
  };
  return std::move(element)
      .track_focus(focus)
      .on_click([run](const ClickEvent&, Window& w, App& app) { run(w, app); })
      .on_key_down([run](const KeyDownEvent& e, Window& w, App& app) {
        // Other keys return before the stop below and go on to the handlers further out.
        if (e.keystroke.key != keys::kEnter && e.keystroke.key != keys::kSpace) return;
        // A held key presses once: its repeats would press whatever button takes its place, as
        // the next row's after a row's removal.
        if (!e.is_repeat) run(w, app);
        // Outside the repeat test on purpose: repeats of a held Enter or Space do nothing here,
        // but they must not reach an outer handler either.
        w.stop_propagation();
      })
      .on_action<ActivateFocusable>(
          [run, weak, focus](const ActivateFocusable&, Window& w, App& app) {
            const auto allowed = weak.upgrade();
            // The gate is asked at the moment of activation, not when the button is built, so a
            // modal opened since then still blocks it.
            if (!allowed || !modal_gate_allows(allowed->read(app), w, focus)) return;
            run(w, app);
          });
}

AnyElement look_button(std::string_view id, std::string_view label, const ButtonLook& look,
                       Window& window, const WeakEntity<state::Desktop>& weak,
                       ButtonAction action) {
  const ElementId element_id = ElementId::named(id);
  // Resolved while building and captured by value, because `look` is only a reference and the
  // hover handler outlives this call.
  const Hsla hover = look.hover.resolve();
  Div b = div(element_id)
              .flex_shrink_0()
              .min_w(px(0))
              .max_w(relative(1))
              .padding_y(px(6))
              .padding_x(rem(0.75f))
              .rounded(px(6))
              .text_size(rem(0.875f))
              .font_weight(500)
              .cursor_pointer()
              .bg(look.bg)
              .text_color(look.text)
              .hover([hover](StyleRefiner& s) { s.bg(hover); })
              .role(Role::Button)
              .aria_label(label)
              .child(div().min_w(px(0)).child(div("button-label").child(std::string(label))));
  // The id is the one given to the div above, as `three_way` expects.
  return three_way(std::move(b), element_id, window, weak, std::move(action));
}

namespace {

// Size, shape and accessible label shared by the filled and the outlined button; callers add the
// colours and the visible label. `look_button` does not use it, having larger text (0.875 against
// 0.8125 rem) and more vertical padding.
Div text_button_box(const ElementId& element_id, std::string_view label) {
  // Never wider than its row: a long label wraps in a narrow pane instead of running out.
  return div(element_id)
      .flex_shrink_0()
      .min_w(px(0))
      .max_w(relative(1))
      .padding_x(rem(0.75))
      .padding_y(px(5))
      .rounded(px(6))
      .cursor_pointer()
      .text_size(rem(0.8125))
      .font_weight(500)
      .role(Role::Button)
      .aria_label(label);
}

}  // namespace

AnyElement filled_button(std::string_view id, std::string_view label, const ButtonLook& look,
                         Window& window, const WeakEntity<state::Desktop>& weak,
                         ButtonAction action) {
  const ElementId element_id = ElementId::named(id);
  const Hsla hover = look.hover.resolve();
  Div button = text_button_box(element_id, label)
                   .bg(look.bg)
                   .hover([hover](StyleRefiner& s) { s.bg(hover); })
                   .text_color(look.text)
                   .child(div("button-label").child(std::string(label)));
  return three_way(std::move(button), element_id, window, weak, std::move(action));
}

AnyElement text_button(std::string_view id, std::string_view label, Window& window,
                       const WeakEntity<state::Desktop>& weak, ButtonAction action, bool filled) {
  if (filled) {
    // The temporary look lives until `filled_button` returns, which is enough since that function
    // captures its hover colour by value.
    return filled_button(id, label, ButtonLook{kAccent, kAccentHover, {white(), white()}}, window,
                         weak, std::move(action));
  }
  const ElementId element_id = ElementId::named(id);
  // The outlined variant sets no resting background or text colour, only a border and a background
  // under the pointer.
  Div button = text_button_box(element_id, label)
                   .border(px(1))
                   .border_color(kMutedIcon)
                   .hover([](StyleRefiner& s) { s.bg(kIconHover.resolve()); })
                   .child(div("button-label").child(std::string(label)));
  return three_way(std::move(button), element_id, window, weak, std::move(action));
}

Div dialog_footer(Div row) {
  // The dialog's scrolling body keeps room for its scrollbar at the right; the footer reaches
  // over it, so that its colour and rounded corners meet the panel's edge.
  return std::move(row)
      .flex()
      .flex_row()
      .justify_end()
      .gap(rem(0.75f))
      .padding_y(rem(1))
      .padding_x(rem(1.5f))
      .margin_right(px(-scrolling::kScrollbarRoom))
      .bg(kFooter)
      .rounded_bl(px(12))
      .rounded_br(px(12));
}

Div icon_button(std::string_view id, std::string_view icon_name, std::string_view tooltip,
                Window& window, const WeakEntity<state::Desktop>& weak, ButtonAction action) {
  return icon_button(ElementId::named(id), icon_name, tooltip, window, weak, std::move(action), 28,
                     16);
}

Div icon_button(const ElementId& element_id, std::string_view icon_name, std::string_view tooltip,
                Window& window, const WeakEntity<state::Desktop>& weak, ButtonAction action,
                float box, float icon_size, bool single_clicks) {
  Div button = icon_button_box(
      element_id, icon_name, std::string(tooltip),
      IconButtonLook{.box = box, .icon_size = icon_size, .tint = kMutedIcon, .hover = kIconHover});
  // Must stay ahead of `three_way`: the guard can only stop a click handler that comes after it.
  if (single_clicks) button = single_clicks_only(std::move(button));
  return three_way(std::move(button), element_id, window, weak, std::move(action));
}

Div single_clicks_only(Div element) {
  // A double click arrives as counts 1 and 2: the first passes and runs the action, the second is
  // stopped. Key presses and activations are not filtered here.
  return std::move(element).on_click([](const ClickEvent& e, Window& w, App&) {
    if (e.click_count() > 1) w.stop_propagation();
  });
}

}  // namespace marvek::desktop::view
