#pragma once

// One server's tile on the rail: its avatar (icon or initials on the name's hue), the selection
// pill, the voice ring, the encryption, voice and unread badges, and the slide of a reordering.
// The tile is the server's pointer and keyboard target: select, context menu, one-step moves
// with Ctrl+Shift+Up/Down, and a drag that reorders the rail.
//
// The rail calls server_tile(desktop, selected row, row, window, desktop entity) once per row
// it enumerates (row < number of servers), in rail order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {

inline constexpr std::string_view kServerSlotFormat = "server-slot:{}";
inline constexpr std::string_view kServerTileFormat = "server-tile:{}";

// What the tile shows, worked out from the Desktop (the element is built from it).
struct TileLook {
  std::string label;
  std::string unread_text;  // empty: no unread badge
  bool pill = false;
  bool selected = false;
  float opacity = 1.0f;
  ui::Hsla avatar;
  std::uint8_t voice_status = 0;
};

// "1".."99", "99+" from 100.
std::string unread_badge_text(std::uint64_t count);
// The sum of the unread counts of the conversations that want attention.
std::uint64_t tile_unread_total(const client::client::ServerEntry& entry);
// The avatar's colour when not selected: the name's hue, saturation 0.45, lightness 0.42.
ui::Hsla tile_avatar_color(std::string_view name);
std::string_view encryption_status_text(std::uint8_t status);

// `pointer_over`: the pointer lies on the tile as last laid out. The framework reports no leave,
// so a hovered mark that the pointer has left counts for nothing.
TileLook tile_look(const state::Desktop& desktop, std::optional<std::size_t> selected_row,
                   std::size_t row, ui::Instant now, bool pointer_over = true);

ui::AnyElement server_tile(const state::Desktop& desktop, std::optional<std::size_t> selected_row,
                           std::size_t row, ui::Window& window,
                           ui::WeakEntity<state::Desktop> weak);

}  // namespace marvek::desktop::view
