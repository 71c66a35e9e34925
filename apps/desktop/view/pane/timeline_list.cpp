/*
 * Keeps a derived timeline list and decides on each call whether it can be reused. A copy of the
 * input that the entries depend on is compared with the conversation as it is now; on a mismatch
 * the copy, entries, keys and heights are all rebuilt. On a match only the header's height and
 * those of the items last built are read again. Raw heights stay in the shared model, while the
 * estimated heights and their running sums are derived from them afterwards.
 */
#include "view/pane/timeline_list.hpp"

#include <algorithm>
#include <cstring>

#include "view/pane/timeline_entries.hpp"
#include "view/timeline/timeline_entry_element.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;

// Word-wise, without a call per row: the authors are short.
bool same_text(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  std::size_t i = 0;
  // Ten bytes are compared as one word and two single bytes. Copying with memcpy avoids reading a
  // word through a possibly unaligned pointer.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Null and an empty set are different states: null matches only an absent copy, an empty set only
// an empty one. The copy was made in the set's ascending order, so comparing in sequence is
// enough.
bool same_expanded(const std::optional<std::vector<std::uint64_t>>& kept,
                   const std::set<std::uint64_t>* expanded) {
  if (expanded == nullptr) return !kept;
  return kept && std::equal(kept->begin(), kept->end(), expanded->begin(), expanded->end());
}

void refresh_heights(TimelineList& list) {
  // Estimates go into a copy, so the model keeps telling measured items from unmeasured ones. The
  // sums come last because they must include the estimates.
  list.heights = list.list->heights;
  estimate_heights(list.heights);
  item_tops(list.heights, list.tops);
}

}  // namespace

bool timeline_list_current(const TimelineList& list, const TimelineState& timeline,
                           const ConversationRecord& conversation,
                           const std::set<std::uint64_t>* expanded) {
  // Once the old timeline state is destroyed, lock() gives null, which matches no state.
  if (!list.built || list.timeline.lock().get() != &timeline ||
      list.conversation != &conversation) {
    return false;
  }
  // Equal sizes are what let the loops below index both sides with one counter.
  if (list.rows.size() != conversation.rows.size() ||
      list.notices.size() != conversation.notices.size() ||
      !same_expanded(list.expanded, expanded)) {
    return false;
  }
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const TimelineList::RowPrint& p = list.rows[i];
    const client::timeline::MessageRow& r = conversation.rows[i];
    if (p.local_id != r.local_id || p.timestamp != r.timestamp || p.revision != r.revision ||
        p.kind != r.kind || !same_text(p.author, r.author)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < list.notices.size(); ++i) {
    const auto& n = conversation.notices[i];
    if (!(list.notices[i] == TimelineList::NoticePrint{n.id, n.time_ms, n.system})) return false;
  }
  return true;
}

bool update_timeline_list(TimelineList& list, const ConversationPaneState& pane,
                          const std::shared_ptr<const TimelineState>& timeline_state,
                          const ConversationRecord& conversation,
                          const std::set<std::uint64_t>* expanded) {
  const TimelineState& timeline = *timeline_state;
  ListModel& model = *list.list;
  if (timeline_list_current(list, timeline, conversation, expanded)) {
    bool moved = false;
    const auto reread = [&](std::size_t i) {
      const float h = item_height(pane, timeline, model.keys[i]);
      if (h != model.heights[i]) {
        model.heights[i] = h;
        moved = true;
      }
    };
    // The header may lie outside the built range, so it is read separately and the loop starts at
    // item 1 at the earliest.
    reread(0);
    for (std::size_t i = std::max<std::size_t>(list.built_first, 1);
         i < list.built_end && i < model.keys.size(); ++i) {
      reread(i);
    }
    // A moved height alters the estimates of unmeasured items too, so all sums are redone, yet the
    // result stays false because the entries did not change.
    if (moved) refresh_heights(list);
    return false;
  }
  list.timeline = timeline_state;
  list.conversation = &conversation;
  // Resizing and assigning in place lets the kept rows reuse their author strings' storage.
  list.rows.resize(conversation.rows.size());
  for (std::size_t i = 0; i < conversation.rows.size(); ++i) {
    const auto& r = conversation.rows[i];
    TimelineList::RowPrint& p = list.rows[i];
    p.local_id = r.local_id;
    p.timestamp = r.timestamp;
    p.revision = r.revision;
    p.kind = r.kind;
    p.author = r.author;
  }
  list.notices.clear();
  for (const auto& n : conversation.notices) list.notices.push_back({n.id, n.time_ms, n.system});
  if (expanded != nullptr) {
    list.expanded.emplace(expanded->begin(), expanded->end());
  } else {
    list.expanded.reset();
  }
  list.entries = timeline_entries(conversation, expanded, &model.keys);
  // Keys and heights must stay the same length, as one index serves both.
  model.heights.resize(model.keys.size());
  for (std::size_t i = 0; i < model.keys.size(); ++i) {
    model.heights[i] = item_height(pane, timeline, model.keys[i]);
  }
  refresh_heights(list);
  list.built = true;
  return true;
}

}  // namespace marvek::desktop::view
