#pragma once

// Timeline anchoring: after each layout of the timeline, the first visible message keeps its
// distance from the top of the view while rows above it change height, and a scroll target
// (a searched or jumped-to item) is brought into view once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace marvek::desktop::scrolling {

inline constexpr std::uint8_t kMessageRow = 1;

// The row the view is anchored to: kind 0 none, 1 a message row.
struct TimelineAnchor {
  std::uint8_t kind = 0;
  std::uint64_t row_id = 0;
  float distance = 0;  // from the top of the visible area, px
  // Where the row was last frame: tried first, and used only when it still holds the row.
  std::size_t hint = 0;
  friend bool operator==(const TimelineAnchor&, const TimelineAnchor&) = default;
};

struct ScrollTarget {
  std::uint8_t kind = 0;
  std::uint64_t id = 0;
  bool positioned = false;
  // Names an item by its key (kind, id) instead: it is scrolled only as far as needed.
  bool by_key = false;
};

// Kept by the timeline list between frames.
struct TimelineAnchorState {
  bool enabled = true;
  TimelineAnchor anchor;
  std::optional<ScrollTarget> target;
  float pending_correction = 0;
};

// One laid-out item of the timeline, in list order: `top` from the start of the content
// (independent of the scroll offset), `height` as laid out.
struct TimelineItem {
  std::uint8_t kind = 0;
  std::uint64_t row_id = 0;
  float top = 0;
  float height = 0;
  // The item's key, for targets named by key (a key kind 0 matches by its kind alone).
  std::uint64_t key_kind = 0;
  std::uint64_t key_value = 0;
};

struct TimelineLayout {
  std::span<const TimelineItem> items;
  float visible_height = 0;
  float scale = 1;  // device pixels per logical pixel
};

// The offset as drawn: snapped to whole device pixels, halves towards zero.
float round_to_device(float offset, float scale);

// The after-layout step: corrects `offset` (0 at the top, negative further down) so the
// anchored row stays put, positions a pending scroll target, and picks the anchor for the next
// frame by binary search. Returns the new offset.
float anchor_timeline(TimelineAnchorState& state, const TimelineLayout& layout, float offset);

}  // namespace marvek::desktop::scrolling
