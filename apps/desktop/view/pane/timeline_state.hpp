#pragma once

// What the conversation pane keeps between frames in the Desktop: the shared scroll and anchor
// state of the timeline, the measured heights of its items, the follow-latest flag and the
// top entry. The pane and the timeline area rebuild everything else on every frame.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "scrolling/anchor.hpp"
#include "ui/geometry.hpp"
#include "ui/layout.hpp"

namespace marvek::desktop::view {

// The identity of a timeline item: kind 0 the history header row (the value is not used), 1 a
// message (its local id), 2 a single notice (its id), 3 a run (the id of its first notice).
struct TimelineKey {
  std::uint64_t kind = 0;
  std::uint64_t value = 0;
  friend bool operator==(const TimelineKey& a, const TimelineKey& b) {
    return a.kind == b.kind && (a.kind == 0 || a.value == b.value);
  }
};

inline constexpr std::uint64_t kHeaderKey = 0;
inline constexpr std::uint64_t kMessageKey = 1;
inline constexpr std::uint64_t kActivityKey = 2;
inline constexpr std::uint64_t kRunKey = 3;

// One entry of the merged list: kind 0 a single notice (first = its position), 1 a run (first
// and last positions, flag = expanded), 2 a message (first = its position, flag = grouped with
// the message before).
struct TimelineEntry {
  std::uint8_t kind = 0;
  std::uint8_t flag = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const TimelineEntry&, const TimelineEntry&) = default;
};

inline constexpr std::uint8_t kActivityEntry = 0;
inline constexpr std::uint8_t kRunEntry = 1;
inline constexpr std::uint8_t kMessageEntry = 2;

// A measured height in px, written by the item after layout; not above zero: not measured.
using HeightCell = std::shared_ptr<float>;
inline HeightCell new_height_cell() { return std::make_shared<float>(0.0f); }

// Where the scroll should go: a message by its server id, or an item by key.
struct TimelineTarget {
  enum class Kind : std::uint8_t { None, ServerMessage, Key };
  Kind kind = Kind::None;
  std::uint64_t server_id = 0;
  TimelineKey key;
};

// One item as laid out in this frame, in list order.
struct RenderedItem {
  std::optional<std::uint64_t> server_id;
  TimelineKey key;
  ui::LayoutId node = 0;
  ui::Bounds bounds;  // window coordinates, filled once the item is placed
};

// Shared by reference between the pane, the timeline area and its layers.
struct TimelineState {
  HeightCell header_height = new_height_cell();
  // The measured anchor (a message by its server id) and the corrections of the frame, which
  // the wheel and the smooth scroll take.
  scrolling::TimelineAnchorState anchoring;
  TimelineTarget target;
  std::optional<float> pending_offset;
  std::optional<TimelineKey> explicit_anchor;
  struct Metrics {
    bool present = false;
    float offset = 0;
    float max_offset = 0;
  } metrics;
  // The offset the last frame measured its anchor at: the scroll area may then have clamped it
  // to its range, which is no drift either.
  std::optional<float> anchored_at;
  // The items laid out in this frame, in list order.
  std::vector<RenderedItem> rendered;
};

// What the timeline knows of a message beside the model: its measured entry height, its
// measured body height (the collapse of long messages) and whether the user expanded it.
struct MessageCells {
  HeightCell height = new_height_cell();
  float content_height = 0;
  bool expanded = false;
  std::size_t links = 0;
};

struct ConversationPaneState {
  std::shared_ptr<TimelineState> timeline = std::make_shared<TimelineState>();
  bool follow_latest = true;
  std::map<std::uint64_t, MessageCells> messages;        // by local message id
  std::map<std::uint64_t, HeightCell> activity_heights;  // by notice id
  MessageCells default_message;
  HeightCell default_activity = new_height_cell();
  std::optional<TimelineKey> top_entry;
  // Set by a refused older-history request; no automatic request runs while it is set.
  bool history_failed = false;
  // The message that the keyboard link cursor is on, if any.
  std::optional<std::uint64_t> link_cursor;
  std::vector<std::filesystem::path> dragged_paths;
};

}  // namespace marvek::desktop::view
