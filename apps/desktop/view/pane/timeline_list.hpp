#pragma once

// The conversation's timeline list kept between frames, so that a steady frame reads only the
// rows' identities and the heights of the items it drew last: the entries, keys, heights and
// their running sums are rebuilt only when the rows, the notices or the expanded runs changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/client/model.hpp"
#include "view/pane/timeline_state.hpp"
#include "view/timeline/list_handlers.hpp"

namespace marvek::desktop::view {

struct TimelineList {
  // What the entries were derived from: each row's identity and the fields the grouping reads
  // (an edit or a deletion raises the revision), the notices, the expanded runs.
  struct RowPrint {
    std::uint64_t local_id = 0;
    std::int64_t timestamp = 0;
    std::uint32_t revision = 0;
    std::uint8_t kind = 0;
    std::string author;
  };
  struct NoticePrint {
    std::uint64_t id = 0;
    std::int64_t time_ms = 0;
    bool system = false;
    friend bool operator==(const NoticePrint&, const NoticePrint&) = default;
  };
  // The timeline state and conversation it was built for: opening a conversation starts a new
  // timeline state, and so a new list.
  std::weak_ptr<const TimelineState> timeline;
  const client::client::ConversationRecord* conversation = nullptr;
  bool built = false;
  std::vector<RowPrint> rows;
  std::vector<NoticePrint> notices;
  std::optional<std::vector<std::uint64_t>> expanded;
  // The render cache's size after the last refresh: another size means it lost or gained rows.
  std::size_t render_entries = 0;

  std::vector<TimelineEntry> entries;
  // Keys and raw heights, handed to the list's handlers.
  std::shared_ptr<ListModel> list = std::make_shared<ListModel>();
  std::vector<float> heights;  // unmeasured ones estimated
  std::vector<float> tops;     // item_tops of `heights`
  // The items built in the last frame: only their heights can have been measured since.
  std::size_t built_first = 0;
  std::size_t built_end = 0;
};

// Whether the list was derived for `timeline` from `conversation` and `expanded` as they are now.
bool timeline_list_current(const TimelineList& list, const TimelineState& timeline,
                           const client::client::ConversationRecord& conversation,
                           const std::set<std::uint64_t>* expanded);

// Brings the list up to date for this frame: rebuilt when it is not current, else the heights
// of the items built last frame read again (and the estimates and sums redone when one moved).
// Whether it was rebuilt.
bool update_timeline_list(TimelineList& list, const ConversationPaneState& pane,
                          const std::shared_ptr<const TimelineState>& timeline,
                          const client::client::ConversationRecord& conversation,
                          const std::set<std::uint64_t>* expanded);

}  // namespace marvek::desktop::view
