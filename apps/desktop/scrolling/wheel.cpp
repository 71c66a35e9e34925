/*
 * Routes dialog wheel events to either the hovered inner area or the dialog body, and drives the
 * Desktop's smooth scrolls frame by frame. A wheel event picks its target through the latch,
 * applies the delta and asks for a frame if a run started. The frame callback advances the runs
 * and books the next frame until none is left. The body and the inner areas have separate
 * animation slots, and scrolling one stops the other.
 */
#include "scrolling/wheel.hpp"

#include <string>
#include <utility>

namespace marvek::desktop::scrolling {
namespace {

// Wheel notches glide; a touchpad's pixel deltas already come smoothly and apply at once.
bool smooth_for(const ui::ScrollWheelEvent& event) { return event.in_lines; }

void scroll_area(state::Desktop& d, std::string_view area, float delta, bool smooth,
                 ui::Instant now) {
  d.dialog_scroll_animation.stop();
  if (d.scroll_areas.active != area) {
    d.scroll_areas.active = std::string(area);
    // The inner areas share one slot. Without this stop, the new area's step would extend the
    // target that was meant for the previous area.
    d.scroll_areas.element_scroll_animation.stop();
  }
  clamp_scroll(d.scroll_areas.element_scroll_animation, anchor_for_element(d.scroll_areas, area),
               delta, smooth, now);
}

void scroll_body(state::Desktop& d, float delta, bool smooth, ui::Instant now) {
  d.scroll_areas.element_scroll_animation.stop();
  // With no active area, the frame step has no inner handle to move.
  d.scroll_areas.active.reset();
  clamp_scroll(d.dialog_scroll_animation, d.dialog_scroll, delta, smooth, now);
}

}  // namespace

// A slot listed here must also be advanced in `run_scroll_frame`, otherwise its flag stays set and
// frames are requested without end.
bool any_scroll_running(const state::Desktop& d) {
  return d.timeline_scroll_animation.running || d.sidebar_scroll_animation.running ||
         d.rail_scroll_animation.running || d.dialog_scroll_animation.running ||
         d.scroll_areas.element_scroll_animation.running;
}

bool route_wheel(state::Desktop& desktop, std::optional<std::string_view> hovered,
                 const ui::ScrollWheelEvent& event, ui::Window& window,
                 ui::Context<state::Desktop>& cx) {
  const std::optional<float> delta = wheel_delta(event, window.line_height());
  // Leaves before propagation is stopped, so an event without a usable delta remains available to
  // other handlers.
  if (!delta) return false;
  const ui::Instant now = window.now();
  const bool smooth = smooth_for(event);
  ScrollAreas& areas = desktop.scroll_areas;

  bool hovered_can_move = false;
  if (hovered) hovered_can_move = can_scroll(anchor_for_element(areas, *hovered), *delta);

  bool routed = false;
  if (areas.wheel_latch) {
    WheelLatch& latch = *areas.wheel_latch;
    // A clock that went backwards counts as a latch still held.
    const bool held = now < latch.at || now - latch.at < kWheelLatch;
    // A gesture that began on the body stays there even when an inner area slides under the
    // pointer.
    if (held && !latch.area) {
      latch.at = now;
      scroll_body(desktop, *delta, smooth, now);
      routed = true;
    } else if (held && hovered && latch.area == *hovered) {
      // Renewing the time makes the latch last from event to event: events at 0, 400 and 800 ms
      // are one gesture. The area keeps the wheel even at its end, so the body does not start
      // moving in mid-gesture.
      latch.at = now;
      scroll_area(desktop, *hovered, *delta, smooth, now);
      routed = true;
    }
  }
  // Reached when the latch is missing or expired, or when the pointer left the latched area. An
  // area that cannot move in this direction gives the wheel to the body.
  if (!routed && hovered_can_move) {
    areas.wheel_latch = WheelLatch{std::string(*hovered), now};
    scroll_area(desktop, *hovered, *delta, smooth, now);
  } else if (!routed) {
    areas.wheel_latch = WheelLatch{std::nullopt, now};
    scroll_body(desktop, *delta, smooth, now);
  }
  window.stop_propagation();
  cx.notify();
  schedule_scroll_frame(desktop, window, cx);
  return true;
}

bool schedule_scroll_frame(state::Desktop& desktop, ui::Window& window,
                           ui::Context<state::Desktop>& cx) {
  // The flag allows one pending callback at a time, so several wheel events before a frame do not
  // advance the runs more than once in it.
  if (desktop.scroll_frame_scheduled || !any_scroll_running(desktop)) return false;
  desktop.scroll_frame_scheduled = true;
  window.on_next_frame([weak = cx.weak_entity()](ui::Window& w, ui::App& app) {
    // Nothing to do once the Desktop is gone.
    (void)weak.update(app, [&w](state::Desktop& d, ui::Context<state::Desktop>& inner) {
      run_scroll_frame(d, w, inner);
    });
  });
  window.refresh();
  // From inside a frame's callbacks the window still counts as due, so the request above is
  // lost: ask again once the frame is over.
  window.defer([](ui::Window& w, ui::App&) { w.refresh(); });
  return true;
}

void run_scroll_frame(state::Desktop& d, ui::Window& window, ui::Context<state::Desktop>& cx) {
  // Cleared before the work, because the call at the end could not book the next frame while it is
  // set.
  d.scroll_frame_scheduled = false;
  const ui::Instant now = window.now();
  // The timeline's anchor moved the view since the last step: the run moves with it.
  if (auto& timeline = *d.conversation_pane.timeline; d.timeline_scroll_animation.running) {
    // The exchange zeroes the correction so that it is applied once. Both ends shift equally,
    // which keeps the distance and the progress: with -30, a run from -500 to -440 becomes -530 to
    // -470.
    const float correction = std::exchange(timeline.anchoring.pending_correction, 0.0f);
    d.timeline_scroll_animation.from += correction;
    d.timeline_scroll_animation.to += correction;
  }
  advance_scroll(d.timeline_scroll_animation, d.timeline_scroll, now);
  advance_scroll(d.sidebar_scroll_animation, d.sidebar_list_state, now);
  advance_scroll(d.rail_scroll_animation, d.rail_list_state, now);
  advance_scroll(d.dialog_scroll_animation, d.dialog_scroll, now);
  if (d.scroll_areas.active) {
    advance_scroll(d.scroll_areas.element_scroll_animation,
                   anchor_for_element(d.scroll_areas, *d.scroll_areas.active), now);
  } else {
    // A run without an area could never finish and would keep the frame loop alive.
    d.scroll_areas.element_scroll_animation.stop();
  }
  cx.notify();
  schedule_scroll_frame(d, window, cx);
}

}  // namespace marvek::desktop::scrolling
