/*
 * Turns a conversation into the flat list of items that the timeline shows, and does the
 * arithmetic for building only part of it. Messages and notices are merged by time; messages that
 * continue the same author's are marked as grouped, and stretches of notices go through the
 * grouping into runs. The keys start with the header, so entry i is item i + 1. The heights are
 * summed into item tops, from which the scroll position, the range to build and the anchor are
 * read.
 */
#include "view/pane/timeline_entries.hpp"

#include <algorithm>
#include <limits>

#include "client/conversation/conversation.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;

// Groups one stretch of notice indices and appends the result to `out`. `scratch` is the caller's
// buffer, cleared here and reused so that each stretch does not need its own allocation. The
// indices in the new entries refer to `conversation.notices`.
void append_notices(const ConversationRecord& conversation, const std::vector<std::size_t>& stretch,
                    const std::optional<std::set<std::int64_t>>& expanded,
                    std::vector<client::conversation::TimelineEntry>& scratch,
                    std::vector<TimelineEntry>& out) {
  if (stretch.empty()) return;
  scratch.clear();
  client::conversation::group_activity_runs(conversation, stretch, expanded, scratch);
  for (const auto& e : scratch) {
    if (e.kind == client::conversation::TimelineEntry::Kind::Run) {
      out.push_back({kRunEntry, static_cast<std::uint8_t>(e.expanded), e.first, e.last});
    } else {
      out.push_back({kActivityEntry, 0, e.first, e.first});
    }
  }
}

// Returns a - b, held at the ends of the 64-bit range. The difference can pass the upper end only
// when `b` is negative: the largest value minus -1 stays the largest, and the smallest minus 1
// stays the smallest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

}  // namespace

// Merges rows and notices in one pass and takes both in their stored order, so notices are
// expected in order of time. When `keys` is given, it receives the same keys that timeline_keys
// would build from the result; the two have to stay in step.
std::vector<TimelineEntry> timeline_entries(const ConversationRecord& conversation,
                                            const std::set<std::uint64_t>* expanded,
                                            std::vector<TimelineKey>* keys) {
  std::optional<std::set<std::int64_t>> runs;
  if (expanded != nullptr) {
    runs.emplace();
    for (const std::uint64_t t : *expanded) runs->insert(static_cast<std::int64_t>(t));
  }
  std::vector<TimelineEntry> out;
  out.reserve(conversation.rows.size() + conversation.notices.size() + 1);
  if (keys != nullptr) {
    keys->clear();
    keys->reserve(out.capacity() + 1);
    keys->push_back({kHeaderKey, 0});
  }
  // Keys of the notice entries appended since `from`.
  const auto notice_keys = [&](std::size_t from) {
    if (keys == nullptr) return;
    for (std::size_t i = from; i < out.size(); ++i) {
      // A run is known by the id of its first notice, so its key stays the same when further
      // notices join its end.
      keys->push_back({out[i].kind == kRunEntry ? kRunKey : kActivityKey,
                       conversation.notices[out[i].first].id});
    }
  };
  std::vector<client::conversation::TimelineEntry> scratch;
  std::vector<std::size_t> stretch;
  std::size_t notice = 0;
  // The message a next one of the same author would continue; none when `author` is null.
  const std::string* author = nullptr;
  std::int64_t time = 0;
  for (std::size_t m = 0; m < conversation.rows.size(); ++m) {
    const auto& row = conversation.rows[m];
    stretch.clear();
    // The index only moves forward, so a notice is placed once. With `<=`, a notice of the same
    // millisecond as a message stands above it.
    while (notice < conversation.notices.size() &&
           conversation.notices[notice].time_ms <= row.timestamp) {
      stretch.push_back(notice++);
    }
    const std::size_t from = out.size();
    append_notices(conversation, stretch, runs, scratch, out);
    notice_keys(from);
    // The heading shows the first message's day, so a group never crosses local midnight.
    const bool grouped = author != nullptr && *author == row.author &&
                         saturating_sub(row.timestamp, time) < kGroupWindowMs &&
                         local_day_number(row.timestamp) == local_day_number(time);
    // The time moves on with each message, so the window is measured from the previous message and
    // not from the start of the group. Notices in between do not end a group, but an ungrouped
    // message of another kind does: the next one then starts anew.
    if (grouped || row.kind == client::timeline::kChatKind) {
      author = &row.author;
      time = row.timestamp;
    } else {
      author = nullptr;
    }
    // The second field depends on the kind: whether a message is grouped, whether a run is
    // expanded, and 0 for a single notice.
    out.push_back({kMessageEntry, static_cast<std::uint8_t>(grouped), m, m});
    if (keys != nullptr) keys->push_back({kMessageKey, row.local_id});
  }
  // What is left are the notices later than the last message, or all of them in a conversation
  // without messages.
  stretch.clear();
  while (notice < conversation.notices.size()) stretch.push_back(notice++);
  const std::size_t from = out.size();
  append_notices(conversation, stretch, runs, scratch, out);
  notice_keys(from);
  return out;
}

// Gives one key more than there are entries, because the header comes first.
std::vector<TimelineKey> timeline_keys(const ConversationRecord& conversation,
                                       std::span<const TimelineEntry> entries) {
  std::vector<TimelineKey> keys;
  keys.reserve(entries.size() + 1);
  keys.push_back({kHeaderKey, 0});
  for (const TimelineEntry& e : entries) {
    switch (e.kind) {
      case kMessageEntry:
        keys.push_back({kMessageKey, conversation.rows[e.first].local_id});
        break;
      case kRunEntry:
        keys.push_back({kRunKey, conversation.notices[e.first].id});
        break;
      default:
        keys.push_back({kActivityKey, conversation.notices[e.first].id});
        break;
    }
  }
  return keys;
}

// Fills unknown heights with the mean of the known ones: {40, 0, 60} becomes {40, 50, 60}. If none
// is known, kEstimatedHeight is used throughout.
void estimate_heights(std::vector<float>& heights) {
  double sum = 0;
  std::size_t known = 0;
  for (const float h : heights) {
    if (h > 0) {
      sum += h;
      ++known;
    }
  }
  const float estimate = known == 0 ? kEstimatedHeight : static_cast<float>(sum / known);
  for (float& h : heights) {
    // Written as a negation so that NaN is replaced too, which `h <= 0` would let through.
    if (!(h > 0)) h = estimate;
  }
}

// The margin built on each side of the viewport: one viewport height, but at least 400. A viewport
// of 300 gets 400, one of 900 gets 900.
float overscan_for(float viewport_height) { return viewport_height > 400 ? viewport_height : 400; }

// Returns an item index, header included. A server message is searched in the entries, hence the i
// + 1, while a key is searched in `keys`, which already counts the header. The result is empty
// when the target is not in the list.
std::optional<std::size_t> target_item(const TimelineTarget& target,
                                       std::span<const TimelineKey> keys,
                                       std::span<const TimelineEntry> entries,
                                       const ConversationRecord& conversation) {
  switch (target.kind) {
    case TimelineTarget::Kind::None:
      return std::nullopt;
    case TimelineTarget::Kind::ServerMessage:
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != kMessageEntry) continue;
        const auto& id = conversation.rows[entries[i].first].message_id;
        if (id && static_cast<std::uint64_t>(*id) == target.server_id) return i + 1;
      }
      return std::nullopt;
    case TimelineTarget::Kind::Key:
      break;
  }
  const auto it = std::find(keys.begin(), keys.end(), target.key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

// The forms over the heights alone build the running sums and read them as the pane does.
float range_position(std::span<const float> heights, std::optional<std::size_t> target,
                     bool follow_latest, float current, float viewport_height) {
  std::vector<float> tops;
  item_tops(heights, tops);
  return range_position_by_tops(tops, target, follow_latest, current, viewport_height);
}

VirtualRange virtual_range(std::span<const float> heights, float position, float viewport_height) {
  std::vector<float> tops;
  item_tops(heights, tops);
  return virtual_range_by_tops(heights, tops, position, viewport_height);
}

std::size_t anchor_index(std::span<const TimelineKey> keys, std::span<const float> heights,
                         const std::optional<TimelineKey>& explicit_anchor, bool follow_latest,
                         float position) {
  std::vector<float> tops;
  item_tops(heights, tops);
  return anchor_index_by_tops(keys, tops, explicit_anchor, follow_latest, position);
}

// Writes one value more than there are heights: {40, 50} gives {0, 40, 90}. Item i spans tops[i]
// to tops[i + 1], and the last value is the total height. The binary searches below need these
// sums ascending, so no height may be negative.
void item_tops(std::span<const float> heights, std::vector<float>& tops) {
  tops.resize(heights.size() + 1);
  float sum = 0;
  tops[0] = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    sum += heights[i];
    tops[i + 1] = sum;
  }
}

// A target goes before following the latest, and that before the current position. The target is
// placed a third of the way down: a top at 900 in a viewport of 600 gives 700. `tops` must hold at
// least its leading 0, or `n` would wrap around.
float range_position_by_tops(std::span<const float> tops, std::optional<std::size_t> target,
                             bool follow_latest, float current, float viewport_height) {
  const std::size_t n = tops.size() - 1;
  if (target) return tops[std::min(*target, n)] - viewport_height / 3;
  if (follow_latest) return tops[n] - viewport_height;
  return current;
}

// With 20 items of 100, position 1000 and viewport 300, the margin is 400 and the span 600 to
// 1700. Item 6 is the first whose bottom exceeds 600, items 6 to 16 are built, and 600 above and
// 300 below remain as space.
VirtualRange virtual_range_by_tops(std::span<const float> heights, std::span<const float> tops,
                                   float position, float viewport_height) {
  VirtualRange r;
  if (heights.empty()) return r;
  const float overscan = overscan_for(viewport_height);
  const float low = position - overscan;
  const float high = position + viewport_height + overscan;
  // The first item whose bottom lies below `low`: tops[i + 1] is its bottom.
  std::size_t i = static_cast<std::size_t>(std::upper_bound(tops.begin() + 1, tops.end(), low) -
                                           (tops.begin() + 1));
  float top = 0;
  // The span starts at or below the end of the list; taking the last item keeps the range from
  // being empty.
  if (i == heights.size()) {
    i = heights.size() - 1;
    top = tops[heights.size()] - heights[i];
  } else {
    top = tops[i];
  }
  r.first = i;
  r.space_above = top;
  float built = 0;
  std::size_t j = i;
  for (; j < heights.size(); ++j) {
    if (top + built >= high) break;
    built += heights[j];
  }
  r.end = j;
  // The built heights are summed in another order than the tops, so float rounding could leave a
  // tiny negative rest.
  r.space_below = std::max(0.0f, tops[heights.size()] - r.space_above - built);
  return r;
}

// An explicit anchor wins if its key is still in the list; otherwise the last item is taken when
// following the latest, or else the item at `position`.
std::size_t anchor_index_by_tops(std::span<const TimelineKey> keys, std::span<const float> tops,
                                 const std::optional<TimelineKey>& explicit_anchor,
                                 bool follow_latest, float position) {
  if (keys.empty()) return 0;
  if (explicit_anchor) {
    const auto it = std::find(keys.begin(), keys.end(), *explicit_anchor);
    if (it != keys.end()) return static_cast<std::size_t>(it - keys.begin());
  }
  const std::size_t last = keys.size() - 1;
  if (follow_latest) return last;
  // Keys and heights can differ in number, so the search covers just the items that have both.
  const std::size_t m = std::min(keys.size(), tops.size() - 1);
  const auto bottoms = tops.subspan(1, m);
  // Finds the first bottom beyond `position`: with bottoms {40, 90}, position 40 gives item 1, as
  // item 0 ends exactly there. A position past all bottoms gives the last item.
  const auto it = std::upper_bound(bottoms.begin(), bottoms.end(), position);
  return it == bottoms.end() ? last : static_cast<std::size_t>(it - bottoms.begin());
}

}  // namespace marvek::desktop::view
