/*
 * Computes eased values from a stored run and the caller's `now`; nothing ticks in between.
 * Retargeting rewrites the run, reading gives its value at a moment, and a view keeps frames
 * coming by asking for the next one while the run lasts. The rail tile functions read the same
 * runs as a radius and three levels.
 */
#include "view/animation.hpp"

#include <chrono>
#include <cmath>

namespace marvek::desktop::view {
namespace {

// Share of the run that has passed, 0 to 1. A missing start or a zero duration counts as finished,
// which also keeps the division below from dividing by zero.
float progress(const AnimatedValue& value, ui::Instant now) {
  if (!value.start || value.duration <= ui::Duration::zero()) return 1.0f;
  if (now < *value.start) return 0.0f;
  const double t = std::chrono::duration<double>(now - *value.start).count() /
                   std::chrono::duration<double>(value.duration).count();
  return static_cast<float>(std::min(t, 1.0));
}

}  // namespace

float animated_value(const AnimatedValue& value, ui::Instant now) {
  const float t = progress(value, now);
  // At a quarter of a run from 0 to 1 this is 0.25 × 0.25 × 2.5 = 0.15625.
  return value.from + (value.to - value.from) * t * t * (3.0f - 2.0f * t);
}

bool animation_running(const AnimatedValue& value, ui::Instant now) {
  return progress(value, now) < 1.0f;
}

float retarget_animation(AnimatedValue& value, float target, bool immediate, ui::Instant now) {
  // Without this return, a call on every frame would restart the run each time and it would never
  // arrive. The result here is the target itself, even half-way.
  if (target == value.to) return target;
  // Must be read before the fields are overwritten, or the new run would start with a jump.
  const float current = animated_value(value, now);
  ui::Duration duration = ui::Duration::zero();
  if (!immediate) {
    // At 180 ms per unit, turning back from 0.5 to 0 takes 90 ms.
    const double seconds = std::chrono::duration<double>(value.rate).count() *
                           std::fabs(static_cast<double>(target) - current);
    duration = std::chrono::duration_cast<ui::Duration>(std::chrono::duration<double>(seconds));
  }
  value.start = now;
  value.duration = duration;
  value.from = current;
  value.to = target;
  return current;
}

bool request_frame_while_running(ui::Window& window, const AnimatedValue& value) {
  if (!animation_running(value, window.now())) return false;
  window.refresh();
  return true;
}

float tile_corner_radius(const TileAnimationMap& tiles, std::string_view server_key, bool selected,
                         ui::Instant now) {
  const auto it = tiles.find(server_key);
  if (it == tiles.end()) return selected ? kTileRadiusSelected : kTileRadiusPlain;
  const float v = animated_value(it->second.values[0], now);
  // `selected` plays no part once the tile has an entry: half-way, 24 - 8 × 0.5 = 20 px.
  return kTileRadiusPlain - (kTileRadiusPlain - kTileRadiusSelected) * v;
}

IndicatorLevels tile_indicator_levels(const TileAnimationMap& tiles, std::string_view server_key,
                                      ui::Instant now) {
  const auto it = tiles.find(server_key);
  if (it == tiles.end()) return {};
  const auto& v = it->second.values;
  // Slot 0 is the shape, so the levels start at slot 1.
  return {animated_value(v[1], now), animated_value(v[2], now), animated_value(v[3], now)};
}

}  // namespace marvek::desktop::view
