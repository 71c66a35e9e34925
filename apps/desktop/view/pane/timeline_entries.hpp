#pragma once

// The conversation's timeline as one list: messages and notices merged in time order, messages
// grouped under their author, notices folded into runs; the items' keys and heights, the range
// built this frame, and the anchored item.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "client/client/model.hpp"
#include "view/pane/timeline_state.hpp"

namespace marvek::desktop::view {

// Two messages of one author closer than this, on one local day, are drawn as one group.
inline constexpr std::int64_t kGroupWindowMs = 300'000;
// The height of an item while no item has been measured.
inline constexpr float kEstimatedHeight = 48.0f;
// The list starts this far below the top of the scroll container.
inline constexpr float kListTopPadding = 16.0f;

// `expanded` holds the first-notice times of the runs the user expanded (none: all folded).
// With `keys`, the items' keys are written too (as timeline_keys gives them), in the same pass.
std::vector<TimelineEntry> timeline_entries(const client::client::ConversationRecord& conversation,
                                            const std::set<std::uint64_t>* expanded,
                                            std::vector<TimelineKey>* keys = nullptr);

// Item 0 is the history header row, item i + 1 entry i.
std::vector<TimelineKey> timeline_keys(const client::client::ConversationRecord& conversation,
                                       std::span<const TimelineEntry> entries);

// Replaces every unmeasured height (not above zero) by the average of the measured ones, or by
// kEstimatedHeight when none is measured.
void estimate_heights(std::vector<float>& heights);

// One viewport above and below, at least 400 px.
float overscan_for(float viewport_height);

// The item that `target` names, if the list holds it.
std::optional<std::size_t> target_item(const TimelineTarget& target,
                                       std::span<const TimelineKey> keys,
                                       std::span<const TimelineEntry> entries,
                                       const client::client::ConversationRecord& conversation);

// The list position the range is built around: the target a third of the way down, the bottom
// while following the latest, else `current` (the viewport top in list coordinates).
float range_position(std::span<const float> heights, std::optional<std::size_t> target,
                     bool follow_latest, float current, float viewport_height);

struct VirtualRange {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last built item
  float space_above = 0;
  float space_below = 0;
  friend bool operator==(const VirtualRange&, const VirtualRange&) = default;
};

// The items whose boxes reach into [position − overscan, position + viewport + overscan).
VirtualRange virtual_range(std::span<const float> heights, float position, float viewport_height);

// The explicit anchor's item, the last item while following, else the first item reaching below
// `position` (the last when none does).
std::size_t anchor_index(std::span<const TimelineKey> keys, std::span<const float> heights,
                         const std::optional<TimelineKey>& explicit_anchor, bool follow_latest,
                         float position);

// The same three over `tops`, the heights' running sums (tops[i] the sum before item i, the
// last the total), added in list order as the loops above add them so that each result equals
// theirs: binary searches instead of walks, for a frame that only reads the sums.
void item_tops(std::span<const float> heights, std::vector<float>& tops);
float range_position_by_tops(std::span<const float> tops, std::optional<std::size_t> target,
                             bool follow_latest, float current, float viewport_height);
VirtualRange virtual_range_by_tops(std::span<const float> heights, std::span<const float> tops,
                                   float position, float viewport_height);
std::size_t anchor_index_by_tops(std::span<const TimelineKey> keys, std::span<const float> tops,
                                 const std::optional<TimelineKey>& explicit_anchor,
                                 bool follow_latest, float position);

}  // namespace marvek::desktop::view
