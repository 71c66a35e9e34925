#pragma once

// What follows the pointer while something is dragged: the rail ghost (a server's tile), the
// user-move ghost (a bar with the user's avatar and name), and the main window's tooltip view.
// Each is built from a copy of what it shows and never changes.

#include <memory>
#include <optional>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::rail {

struct Ghost {
  std::string name;
  ui::Hsla color;
  std::shared_ptr<const ui::Image> icon;
  float volume = 1.0f;
};

// The ghost of a drag of `server_id`: the server's name, hue and icon (when icons are shown),
// or "Server" in the accent colour when no server has that id.
Ghost ghost_of(const state::Desktop& desktop, std::string_view server_id);
// A 48 × 48 tile in the ghost's colour with its icon or the name's initials.
ui::AnyElement ghost_element(const Ghost& ghost);

}  // namespace marvek::desktop::rail

namespace marvek::desktop::moves {

struct Ghost {
  std::string name;
  std::shared_ptr<const ui::Image> avatar;
  float width = 240.0f;
};

// A 30 px bar `width` wide with the avatar ("drag-avatar") and the name.
ui::AnyElement ghost_element(const Ghost& ghost);

}  // namespace marvek::desktop::moves

namespace marvek::desktop::dialogs {

// The main window's tooltip: the whole text, wrapping within min(90 % of the window's width,
// 420 px) and at most half the window's height.
struct Tooltip {
  std::shared_ptr<const std::string> text;
};
inline constexpr float kTooltipWidthCap = 420.0f;
// The panel's widest size in a window of `window_width` px.
float tooltip_max_width(float window_width);
ui::AnyElement tooltip_element(const Tooltip& tooltip, ui::Size window_size);

}  // namespace marvek::desktop::dialogs
