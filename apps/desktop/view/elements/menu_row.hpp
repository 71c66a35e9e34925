#pragma once

// The rows of an open context menu: action items with their icon or check mark, notes, volume
// sliders and separators. Every row's key starts with the menu request's number, so the same
// item in two menus has two ids. A volume row's slider belongs to the menu of that request: it
// acts only while that menu is the open one (settings_handlers/sliders).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "levels/flush_state.hpp"
#include "ui/app.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::menus {

// Whose volume a volume row sets.
namespace volume {
struct User {
  std::string key;  // the user's settings key
};
struct Presence {
  std::uint64_t key = 0;  // the runtime key of a user without a stored key
};
struct Server {
  std::string key;
};
}  // namespace volume
using VolumeTarget = std::variant<volume::User, volume::Presence, volume::Server>;

namespace item {
struct Action {
  std::string id;  // unique within the menu
  std::string label;
  std::string_view icon;
  std::function<void()> action;
  bool destructive = false;
  bool scope =
      false;  // acts on the live connection: offered only while the menu's origin is current
  std::uint8_t check = 2;  // 0 unchecked, 1 checked, 2 not checkable
};
// An action row with no action attached yet: the menus run their rows by id.
inline Action action(std::string_view id, std::string_view label, std::string_view icon,
                     bool scope = false) {
  Action a;
  a.id = std::string(id);
  a.label = std::string(label);
  a.icon = icon;
  a.scope = scope;
  return a;
}
struct Volume {
  VolumeTarget target;
  float volume = 1.0f;  // 1.0 = 100 %
};
struct Note {
  std::string text;
};
struct Separator {};
}  // namespace item
using MenuItem = std::variant<item::Action, item::Volume, item::Note, item::Separator>;

// The open menu as the rows see it.
struct MenuRequest {
  std::uint64_t request = 0;
  std::uint8_t kind = 0;  // 0 and 1: the call window's video-quality menus
};

// What every row of one menu shares.
struct MenuRowContext {
  MenuRequest request;
  bool video_quality = false;
  // Runs the item of the open menu (when it is still the one the request names) and closes it.
  std::function<void(std::uint64_t request, std::string_view item_id, ui::Window&, ui::App&)>
      activate;
  // Whether a settings key is fixed by the system configuration.
  std::function<bool(std::string_view key)> is_managed_key;
  // The Desktop whose levels the volume rows' sliders change (none: they take no input).
  ui::WeakEntity<state::Desktop> desktop;
};

// The settings key and caption of a volume target.
std::string transmission_key_name(const VolumeTarget& target);
std::string_view volume_label(const VolumeTarget& target);
// The level a volume row's slider changes.
settings::LevelTarget level_target(const VolumeTarget& target);
// "Muted", or the percent and decibels of a volume.
std::string level_label(float volume);

// The row key: the request number, a colon, then the item's id or the volume target.
std::string row_key(const MenuRequest& request, const MenuItem& item);

ui::AnyElement menu_row(ui::Window& window, const MenuRowContext& context, std::size_t index,
                        const MenuItem& item);

}  // namespace marvek::desktop::menus
