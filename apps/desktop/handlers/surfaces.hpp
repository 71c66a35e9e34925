#pragma once

// The records of the overlay surfaces whose views are not built yet: the context menu's request
// and last laid-out bounds, the prompt's text field and confirm action, the
// permissions editor's view marks and the dialog lists' pending scroll targets. The handlers
// take them beside the Desktop; the views that draw them keep them in the Desktop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/dialogs.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"
#include "view/elements/menu_row.hpp"
#include "view/menus/menu_surface.hpp"

namespace marvek::desktop::handlers {

// The open context menu. `run_item` runs an item of the request by its id (the menu's item
// list is rebuilt by its owner).
struct MenuRequest {
  std::uint64_t id = 0;
  state::ActionOrigin origin;
  menus::MenuPlacement placement;
  std::string target;
  std::function<void(state::Desktop&, std::string_view, ui::Window&, ui::Context<state::Desktop>&)>
      run_item;
  // The rows the menu shows, rebuilt on every frame from the live Desktop; none or an empty
  // list: the menu has nothing to show.
  std::function<std::vector<menus::MenuItem>(const state::Desktop&)> items;
  std::uint8_t kind = 0;              // the target kind: 0 and 1 video quality, 10 video sources
  std::optional<std::uint64_t> call;  // the call a call window's menu is for
  // The keyboard focus when the menu first drew, which a closing menu gives back while it is
  // still drawn: a menu opened from a row by the keyboard hands the keys back to that row.
  std::optional<ui::FocusId> return_focus;
  // The surface's bounds as last laid out, written during layout (window px).
  std::shared_ptr<std::optional<ui::Bounds>> laid_out =
      std::make_shared<std::optional<ui::Bounds>>();
};

// The prompt's text field and what confirming does with its text; the question itself is
// `LayerState::prompt`.
struct PromptRecord {
  ui::Entity<ui::kit::TextField> field;
  std::function<void(state::Desktop&, std::string_view, ui::Context<state::Desktop>&)> confirm;
};

// What the permissions editor's frame shows beside the editor, for the editor of a generation.
struct EditorMarks {
  std::uint64_t editor = 0;
  bool leave_requested = false;  // the unsaved-changes question shows
  std::uint8_t view = 0;
};

struct Surfaces {
  std::optional<MenuRequest> menu;
  std::optional<ui::Bounds> menu_bounds;  // none before the menu's first layout
  std::optional<PromptRecord> prompt;
  EditorMarks editor_marks;
  // Rows the dialog lists are asked to scroll into view, by list.
  std::map<std::string, std::size_t, std::less<>> scroll_targets;
};

// Enter or Space with no modifier checks: the keys of a three-way button.
bool is_activation_key(const ui::KeyDownEvent& event);

}  // namespace marvek::desktop::handlers
