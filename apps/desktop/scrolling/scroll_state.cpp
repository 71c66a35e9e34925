/*
 * Computes scroll offsets for wheel input and eased runs, and keeps the registry of inner areas by
 * id. Offsets run from 0 at the top down to minus the overflow at the end, so a positive delta
 * moves towards the top. A smooth step only records a run in its slot; the handle moves when
 * `advance_scroll` is called for later frames. Immediate steps write the handle's state directly
 * and leave the slot idle.
 */
#include "scrolling/scroll_state.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace marvek::desktop::scrolling {
namespace {

// The overflow is floored at 0 because `std::clamp` needs its lower bound to be no greater than
// the upper one, which is 0 here.
float lowest(const ui::ScrollHandle& handle) { return -std::max(handle.max_offset().height, 0.0f); }

void end_gesture(ScrollAreas& areas) {
  areas.active.reset();
  areas.element_scroll_animation.stop();
  areas.wheel_latch.reset();
}

}  // namespace

void reset_scroll_state(ScrollAreas& areas) {
  areas.anchors.clear();
  areas.tokens.clear();
}

// A lookup with an unknown id inserts a handle. Such a handle has no overflow yet, so `can_scroll`
// is false for it in both directions.
ui::ScrollHandle anchor_for_element(ScrollAreas& areas, std::string_view id) {
  auto it = areas.anchors.find(id);
  if (it == areas.anchors.end())
    it = areas.anchors.emplace(std::string(id), ui::ScrollHandle{}).first;
  return it->second;
}

void register_scroll_area(ScrollAreas& areas, std::string_view id, std::uint64_t token,
                          const ui::ScrollHandle& anchor) {
  const auto it = areas.tokens.find(id);
  if (it == areas.tokens.end()) {
    if (areas.active == id) end_gesture(areas);
    areas.tokens.emplace(std::string(id), token);
  } else {
    if (it->second != token) end_gesture(areas);
    it->second = token;
  }
  areas.anchors.insert_or_assign(std::string(id), anchor);
}

std::optional<float> wheel_delta(const ui::ScrollWheelEvent& event, float line_height) {
  float x = event.delta.x;
  float y = event.delta.y;
  if (event.in_lines) {
    x *= line_height;
    y *= line_height;
  }
  const float delta = y != 0 ? y : x;
  if (delta == 0 || !std::isfinite(delta)) return std::nullopt;
  return delta;
}

bool can_scroll(const ui::ScrollHandle& handle, float delta) {
  const float y = handle.offset().y;
  // Half a pixel of tolerance keeps rounding at an edge from counting as room: with an overflow of
  // 100, downward movement is possible while the offset is above -99.5.
  return delta > 0 ? y < -0.5f : y > 0.5f + lowest(handle);
}

void clamp_scroll(ScrollAnimation& slot, const ui::ScrollHandle& handle, float delta, bool smooth,
                  ui::Instant now) {
  const float low = lowest(handle);
  ui::Point offset = handle.offset();
  if (!smooth) {
    slot.stop();
    offset.y = std::clamp(offset.y + delta, low, 0.0f);
    handle.state().offset = offset;
    return;
  }
  // A wheel turn during a run extends it from where it was heading.
  const float base = slot.running ? slot.to : offset.y;
  // The run restarts from the current offset with the full duration, while the target builds on
  // the previous one. From -500, a step of 60 aims at -440, and a second one during the run aims
  // at -380. At an edge both ends are equal and no run starts.
  slot.from = std::clamp(offset.y, low, 0.0f);
  slot.to = std::clamp(base + delta, low, 0.0f);
  slot.start = now;
  slot.duration = kSmoothScrollDuration;
  slot.running = slot.to != slot.from;
}

WheelStep clamp_scroll(ScrollAnimation& slot, const ui::ScrollHandle& handle,
                       const ui::ScrollWheelEvent& delta, bool immediate, float line_height,
                       ui::Instant now) {
  if (delta.in_lines && std::isfinite(delta.delta.y) && delta.delta.y != 0) {
    const float step = delta.delta.y * line_height;
    if (immediate) {
      // From where a running scroll was heading, as the smooth step would.
      const float base = slot.running ? slot.to : handle.offset().y;
      slot.stop();
      ui::Point offset = handle.offset();
      offset.y = std::clamp(base + step, lowest(handle), 0.0f);
      handle.state().offset = offset;
      return {true, offset.y};
    }
    clamp_scroll(slot, handle, step, true, now);
    // Without a run the target equals the present position, so the handle's own offset is
    // reported.
    return {true, slot.running ? slot.to : handle.offset().y};
  }
  slot.stop();
  const float scale = delta.in_lines ? line_height : 1.0f;
  const float step = (delta.delta.y != 0 ? delta.delta.y : delta.delta.x) * scale;
  ui::Point offset = handle.offset();
  // A non-finite step leaves the offset where it is, though the running scroll has already been
  // stopped.
  if (std::isfinite(step)) offset.y = std::clamp(offset.y + step, lowest(handle), 0.0f);
  handle.state().offset = offset;
  return {false, offset.y};
}

bool advance_scroll(ScrollAnimation& slot, const ui::ScrollHandle& handle, ui::Instant now) {
  if (!slot.running) return false;
  const double t = now <= slot.start
                       ? 0.0
                       : std::min(1.0, std::chrono::duration<double>(now - slot.start).count() /
                                           std::chrono::duration<double>(slot.duration).count());
  // Ease out: fast at first, settling on the target.
  const double eased = 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
  ui::Point offset = handle.offset();
  // Halfway through a run from -500 to -440 the eased share is 1 - 0.125 = 0.875, which gives
  // -447.5. The clamp uses the present overflow, so content that shrinks during a run cannot leave
  // the offset past its end.
  offset.y = std::clamp(static_cast<float>(slot.from + (slot.to - slot.from) * eased),
                        lowest(handle), 0.0f);
  handle.state().offset = offset;
  // Cleared after the offset was written, so the final step still lands on the target even though
  // it returns false.
  if (t >= 1.0) slot.running = false;
  return slot.running;
}

}  // namespace marvek::desktop::scrolling
