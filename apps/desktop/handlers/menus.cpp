#include "handlers/menus.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "state/action_scopes.hpp"

namespace marvek::desktop::handlers {

void close_menu(state::Desktop& desktop, Surfaces& surfaces, ui::Window& window) {
  close_menu(desktop, surfaces, window, surfaces.menu ? surfaces.menu->return_focus : std::nullopt);
}

void close_menu(state::Desktop& desktop, Surfaces& surfaces, ui::Window& window,
                std::optional<ui::FocusId> back) {
  surfaces.menu.reset();
  surfaces.menu_bounds.reset();
  // The opener's record goes with the menu, so the next opening is the only record.
  desktop.messages.menu.reset();
  desktop.shell.target_menu.reset();
  desktop.root_view.layers.menu_request = false;
  // The focus the menu was opened from, while the last frame still draws it; else the window's.
  if (!back || !window.focus_id(*back)) window.focus(desktop.root_focus);
}

bool menu_layer_mouse_down(state::Desktop& desktop, Surfaces& surfaces,
                           const ui::MouseDownEvent& event, ui::Window& window) {
  if (event.button == ui::MouseButton::Left) {
    if (surfaces.menu_bounds && surfaces.menu_bounds->contains(event.position)) return false;
    // A press on the control that opened the menu is that control's own (its toggle).
    if (surfaces.menu) {
      const auto* rect = std::get_if<menus::placement::BelowBounds>(&surfaces.menu->placement);
      if (rect != nullptr && rect->contains(event.position)) return false;
    }
  } else if (event.button != ui::MouseButton::Right) {
    return false;
  }
  close_menu(desktop, surfaces, window);
  return true;
}

bool menu_layer_key(state::Desktop& desktop, Surfaces& surfaces, const ui::KeyDownEvent& event,
                    ui::Window& window) {
  if (event.keystroke.key != "escape") return false;
  close_menu(desktop, surfaces, window);
  return true;
}

void activate_menu_item(state::Desktop& desktop, Surfaces& surfaces, std::string_view item,
                        std::uint64_t request, ui::Window& window,
                        ui::Context<state::Desktop>& cx) {
  // A row of a menu that has since been replaced runs nothing.
  if (!surfaces.menu || surfaces.menu->id != request) return;
  bool checked = false;
  if (surfaces.menu->items) {
    // The rows are read again: one no longer offered does nothing and the menu stays.
    const std::vector<menus::MenuItem> rows = surfaces.menu->items(desktop);
    const auto offered = std::ranges::find_if(rows, [&](const menus::MenuItem& row) {
      const auto* action = std::get_if<menus::item::Action>(&row);
      return action != nullptr && action->id == item;
    });
    if (offered == rows.end()) return;
    checked = std::get<menus::item::Action>(*offered).scope;
  }
  // A row that acts on the connection runs only while the menu's origin is current, and what
  // it sends is bound to the records the menu was opened for.
  if (checked && !state::origin_is_current(desktop, surfaces.menu->origin)) return;
  MenuRequest open = std::move(*surfaces.menu);
  close_menu(desktop, surfaces, window, open.return_focus);
  if (!open.run_item) return;
  std::optional<state::OriginScope> scope;
  if (checked) scope.emplace(desktop, open.origin);
  open.run_item(desktop, item, window, cx);
}

bool menu_item_key(state::Desktop& desktop, Surfaces& surfaces, std::string_view item,
                   std::uint64_t request, const ui::KeyDownEvent& event, ui::Window& window,
                   ui::Context<state::Desktop>& cx) {
  if (event.keystroke.modifiers.any() || !is_activation_key(event)) return false;
  activate_menu_item(desktop, surfaces, item, request, window, cx);
  return true;
}

}  // namespace marvek::desktop::handlers
