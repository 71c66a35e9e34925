#pragma once

// The three-way buttons of the notification stack and the channel header: one action on a
// click, on a key-down of exactly "enter" or "space" (then the key stops), and on the
// activation of the button's focusable wrapper, which acts only through the modal gate.

#include <functional>
#include <string>
#include <string_view>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

// The activation of the focused element's focusable wrapper, as assistive technology asks for
// it: dispatched along the focus path; the innermost wrapper takes it.
struct ActivateFocusable {
  static constexpr std::string_view kName = "marvek::layout::Activate";
};

// With no modal layer open, always; otherwise only for an element whose focus is the keyed
// focus of the modal frame drawn last, or lies inside it. An empty key lets nothing through.
bool modal_gate_allows(const state::Desktop& desktop, const ui::Window& window,
                       const ui::FocusHandle& activated);

using ButtonAction =
    std::function<void(state::Desktop&, ui::Window&, ui::Context<state::Desktop>&)>;

// Gives `element` (which has the id `id`) its focus and the three registrations of `action`,
// which runs as an update of the Desktop behind `weak` (nothing once it is gone).
ui::Div three_way(ui::Div element, const ui::ElementId& id, ui::Window& window,
                  const ui::WeakEntity<state::Desktop>& weak, ButtonAction action);
// The same registrations on a focus the caller keeps.
ui::Div three_way(ui::Div element, const ui::FocusHandle& focus,
                  const ui::WeakEntity<state::Desktop>& weak, ButtonAction action);

// `element` acts on single clicks only. For a button that removes its own row: the second click
// of a double click would press the next row's button, moved under the pointer by the removal.
// Give it before `three_way`, whose click handler it must precede.
ui::Div single_clicks_only(ui::Div element);

// A text button: its label is the child "button-label"; `filled` draws it in the accent.
ui::AnyElement text_button(std::string_view id, std::string_view label, ui::Window& window,
                           const ui::WeakEntity<state::Desktop>& weak, ButtonAction action,
                           bool filled = true);

// The colours of a dialog footer's button: background, background under the pointer, text.
struct ButtonLook {
  ui::ThemedColor bg;
  ui::ThemedColor hover;
  ui::ThemedColor text;
};

// A text button of `text_button`'s size filled in `look` (the accent is `text_button`'s own).
ui::AnyElement filled_button(std::string_view id, std::string_view label, const ButtonLook& look,
                             ui::Window& window, const ui::WeakEntity<state::Desktop>& weak,
                             ButtonAction action);

// The footer row of a dialog panel: its buttons at the end, on the footer colour, under the
// panel's rounded bottom corners.
ui::Div dialog_footer(ui::Div row);

// A dialog footer's button in `look`; its label is the child "button-label".
ui::AnyElement look_button(std::string_view id, std::string_view label, const ButtonLook& look,
                           ui::Window& window, const ui::WeakEntity<state::Desktop>& weak,
                           ButtonAction action);

// An icon button with a tooltip, which is also its accessible label: 28 px with a 16 px icon.
ui::Div icon_button(std::string_view id, std::string_view icon_name, std::string_view tooltip,
                    ui::Window& window, const ui::WeakEntity<state::Desktop>& weak,
                    ButtonAction action);
// The same with any id, `box` px square with an `icon_size` px icon; `single_clicks` as
// `single_clicks_only`.
ui::Div icon_button(const ui::ElementId& id, std::string_view icon_name, std::string_view tooltip,
                    ui::Window& window, const ui::WeakEntity<state::Desktop>& weak,
                    ButtonAction action, float box, float icon_size, bool single_clicks = false);

}  // namespace marvek::desktop::view
