#pragma once

// The server rail's order: the live order while an icon is dragged, the slides of the icons
// that make room, ending a drag, one-step moves, and committing a new order with its save.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rail/drag_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::rail {

inline constexpr float kRowHeight = 64.0f;
inline constexpr float kSlideSeconds = 0.22f;
inline constexpr std::string_view kOrderNotSaved = "Server order was not saved: ";
inline constexpr std::string_view kEachServerOnce =
    "Server order must contain each current saved server exactly once.";

// The rail's box in window pixels and its scroll offset (0 at the top, negative further down).
struct RailGeometry {
  ui::Bounds bounds;
  float scroll_offset = 0;
};

// The displacement of a slide at `now` in px (0 once it has finished).
float slide_displacement(const Slide& slide, ui::Instant now);
// Drops the finished slides.
void prune_slides(RailSlides& slides, ui::Instant now);

// A pointer move (or an autoscroll frame) of a drag; whether the live order changed.
bool drag_server_over_rail(std::optional<RailDrag>& drag, RailSlides& slides,
                           const RailGeometry& rail, bool no_animation, ui::Point pointer,
                           ui::Instant now);

// Starts or carries on the slides after the live order moved from `previous`.
void animate_reorder(const RailDrag& drag, RailSlides& slides,
                     const std::vector<std::string>& previous, bool no_animation, ui::Instant now);

// Ends the drag, letting the icons slide to `order`; the slides outlive the record.
void end_server_drag(std::optional<RailDrag>& drag, RailSlides& slides,
                     const std::vector<std::string>& order, bool no_animation, ui::Instant now);

// Starts a drag of the server (the rail view calls it when an icon is picked up).
void begin_server_drag(state::Desktop& desktop, std::string_view server_id, ui::Instant now);

// Moves one server by `step` (-1 earlier, +1 later) and commits it; a running drag ends first,
// in the window too.
void move_server_by(state::Desktop& desktop, std::string_view server_id, int step,
                    ui::Window& window, bool no_animation, ui::Instant now,
                    ui::Context<state::Desktop>& cx);

// Commits a complete new order; a refusal or a failed save leaves the old one with a status.
void apply_server_order(state::Desktop& desktop, const std::vector<std::string>& order,
                        ui::Context<state::Desktop>& cx);

// The drop on the rail: the live order is committed, no slide is started.
void drop_server_on_rail(state::Desktop& desktop, std::string_view server_id,
                         ui::Context<state::Desktop>& cx);

// The names the rail view's handlers use.
inline bool update_drag_order(std::optional<RailDrag>& drag, RailSlides& tile_bumps,
                              const RailGeometry& rail, bool no_animation, float x, float y,
                              ui::Instant now) {
  return drag_server_over_rail(drag, tile_bumps, rail, no_animation, {x, y}, now);
}
inline void cancel_server_drag(std::optional<RailDrag>& drag, RailSlides& tile_bumps,
                               const std::vector<std::string>& order, bool no_animation,
                               ui::Instant now) {
  end_server_drag(drag, tile_bumps, order, no_animation, now);
}

}  // namespace marvek::desktop::rail
