#pragma once

// The scroll state the Desktop keeps beside its lists: one pending smooth scroll per list, and
// the registry of the inner scroll areas a dialog draws, with the latch that keeps a wheel
// gesture on the area it started in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/executor.hpp"
#include "ui/input.hpp"
#include "ui/scroll.hpp"

namespace marvek::desktop::scrolling {

// How long a smooth scroll takes to reach its target.
inline constexpr ui::Duration kSmoothScrollDuration = std::chrono::milliseconds(150);
// A wheel gesture stays with the target it started on while its events follow each other
// within this time.
inline constexpr ui::Duration kWheelLatch = std::chrono::milliseconds(500);

// One pending smooth scroll: the vertical offset eases from `from` to `to`.
struct ScrollAnimation {
  bool running = false;
  float from = 0;
  float to = 0;
  ui::Instant start{};
  ui::Duration duration = kSmoothScrollDuration;
  void stop() { running = false; }
};

// The target of the last routed wheel event: an inner area, or none for the dialog body.
struct WheelLatch {
  std::optional<std::string> area;
  ui::Instant at{};
};

struct ScrollAreas {
  std::map<std::string, ui::ScrollHandle, std::less<>> anchors;
  std::map<std::string, std::uint64_t, std::less<>> tokens;
  std::optional<std::string> active;  // the area the last wheel event scrolled
  ScrollAnimation element_scroll_animation;
  std::optional<WheelLatch> wheel_latch;
};

// Forgets every area; a dialog calls it on each render, so only the areas it drew stay.
void reset_scroll_state(ScrollAreas& areas);
// The area's scroll state, registered fresh (at offset 0) when the id has none.
ui::ScrollHandle anchor_for_element(ScrollAreas& areas, std::string_view id);
// Records the area's handle token and scroll state for this frame. A different token under
// the same id (another element took the id) ends the gesture that was on it.
void register_scroll_area(ScrollAreas& areas, std::string_view id, std::uint64_t token,
                          const ui::ScrollHandle& anchor);

// The event's vertical delta in pixels (its horizontal one when it has no vertical one);
// none for a zero or non-finite delta.
std::optional<float> wheel_delta(const ui::ScrollWheelEvent& event, float line_height);

// Whether the handle can still move by a delta of this sign (positive: towards the top).
bool can_scroll(const ui::ScrollHandle& handle, float delta);

// Applies a wheel delta to `handle`: as a smooth scroll in `slot` (started, or extended from
// its target) when `smooth`, else at once with the slot left idle. The offset and the target
// stay between minus the overflow and 0.
void clamp_scroll(ScrollAnimation& slot, const ui::ScrollHandle& handle, float delta, bool smooth,
                  ui::Instant now);

// The wheel step of a list: a line delta with a finite, non-zero vertical part goes to the
// smooth scroll (at once with `immediate`); anything else ends the smooth scroll and moves the
// offset at once, by the vertical part or, without one, the horizontal one (so a sideways wheel
// scrolls a vertical list).
struct WheelStep {
  bool smooth = false;  // the smooth-scroll step took the delta
  float offset = 0;     // the vertical offset now, or the target of the smooth scroll
};
WheelStep clamp_scroll(ScrollAnimation& slot, const ui::ScrollHandle& handle,
                       const ui::ScrollWheelEvent& delta, bool immediate, float line_height,
                       ui::Instant now);

// Moves the handle one frame along the slot's run; whether the run goes on.
bool advance_scroll(ScrollAnimation& slot, const ui::ScrollHandle& handle, ui::Instant now);

}  // namespace marvek::desktop::scrolling
