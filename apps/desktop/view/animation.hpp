#pragma once

// Eased values of the views: the own-status buttons, the rail tiles and the like each follow
// one AnimatedValue, re-aimed at the shown state on every frame. Time is the UI executor's
// clock, which tests move by hand.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/executor.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::view {

// One eased run of an f32 from `from` to `to`.
struct AnimatedValue {
  std::optional<ui::Instant> start;  // none until the animation is first set up
  ui::Duration duration{};           // zero: the run is over
  ui::Duration rate{};               // time per unit of change
  float from = 0;
  float to = 0;
};

// The value at `now` (smoothstep easing); `to` once the run is over, `from` before it starts.
// A value never set up (no start) reads as `to`.
float animated_value(const AnimatedValue& value, ui::Instant now);

// Whether the run is still moving at `now`.
bool animation_running(const AnimatedValue& value, ui::Instant now);

// Aims the value at `target`: a new run from the current value taking rate × distance, or
// none at all when `immediate` (reduced motion) is set. A target it is already heading for
// changes nothing. Returns the current value.
float retarget_animation(AnimatedValue& value, float target, bool immediate, ui::Instant now);
inline float retarget_transition(AnimatedValue& value, float target, bool immediate,
                                 ui::Instant now) {
  return retarget_animation(value, target, immediate, now);
}

// Asks the window for another frame while the value moves, so frames stop when it settles.
// Returns whether it asked.
bool request_frame_while_running(ui::Window& window, const AnimatedValue& value);

// A rail tile's animations: its shape (0 plain, 1 selected) and its three indicator levels.
struct TileAnimations {
  std::array<AnimatedValue, 4> values;
};
using TileAnimationMap = std::map<std::string, TileAnimations, std::less<>>;

inline constexpr float kTileRadiusPlain = 24.0f;
inline constexpr float kTileRadiusSelected = 16.0f;

// The tile's corner radius in px.
float tile_corner_radius(const TileAnimationMap& tiles, std::string_view server_key, bool selected,
                         ui::Instant now);

struct IndicatorLevels {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const IndicatorLevels&, const IndicatorLevels&) = default;
};
IndicatorLevels tile_indicator_levels(const TileAnimationMap& tiles, std::string_view server_key,
                                      ui::Instant now);
inline IndicatorLevels tile_animation_values(const TileAnimationMap& tiles,
                                             std::string_view server_key, ui::Instant now) {
  return tile_indicator_levels(tiles, server_key, now);
}

}  // namespace marvek::desktop::view
