/*
 * Checks two shortcuts against the plain computation they stand in for. The searches over running
 * sums must give the same results as the walks over heights, compared exactly across many
 * positions and viewports. The kept list must rebuild when its input changes, stay as it is when
 * nothing changes, and in both cases equal a list derived from scratch. A fixture holds one
 * conversation with its pane and timeline state, and the list itself belongs to each test.
 */
#include "view/pane/timeline_list.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "view/pane/timeline_entries.hpp"
#include "view/timeline/timeline_entry_element.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ConversationRecord;
using client::timeline::MessageRow;

// The searches over the running sums give what the walks give, on uneven heights (whose
// float sums round) and at the ends.
TEST(TimelineTops, TheSearchesAgreeWithTheWalks) {
  std::vector<std::vector<float>> lists = {{48}, {0.1f, 0.2f, 0.3f}, std::vector<float>(50, 50)};
  std::vector<float> uneven;
  // The heights cycle through seven values from 17.3 to about 39.9, so the running sums round and
  // a different order of adding could show.
  for (int i = 0; i < 300; ++i) uneven.push_back(17.3f + static_cast<float>(i % 7) * 3.77f);
  lists.push_back(uneven);
  for (const auto& heights : lists) {
    std::vector<float> tops;
    item_tops(heights, tops);
    ASSERT_EQ(tops.size(), heights.size() + 1);
    std::vector<TimelineKey> keys(heights.size());
    // Keys are unique, so an explicit anchor matches exactly one item.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = {kMessageKey, i + 1};
    const float total = tops.back();
    for (const float viewport : {150.0f, 600.0f, 900.0f}) {
      // Positions begin above the list and run past its end, so clamping at both ends is compared
      // as well.
      for (float position = -1000; position < total + 1200; position += 37.1f) {
        SCOPED_TRACE(::testing::Message() << heights.size() << " " << viewport << " " << position);
        EXPECT_EQ(virtual_range_by_tops(heights, tops, position, viewport),
                  virtual_range(heights, position, viewport));
        EXPECT_EQ(anchor_index_by_tops(keys, tops, std::nullopt, false, position),
                  anchor_index(keys, heights, std::nullopt, false, position));
      }
      for (const bool follow : {false, true}) {
        // The targets are none, the first item, the middle one and an index three past the size,
        // on which both versions must agree too.
        for (const std::optional<std::size_t> target :
             {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
              std::optional<std::size_t>{heights.size() / 2},
              std::optional<std::size_t>{heights.size() + 3}}) {
          EXPECT_EQ(range_position_by_tops(tops, target, follow, 123.5f, viewport),
                    range_position(heights, target, follow, 123.5f, viewport));
        }
      }
    }
    // The explicit anchor is the last item's key while the position is 0, so a result taken from
    // the position would differ in lists of more than one item.
    EXPECT_EQ(anchor_index_by_tops(keys, tops, keys.back(), false, 0),
              anchor_index(keys, heights, keys.back(), false, 0));
    EXPECT_EQ(anchor_index_by_tops(keys, tops, std::nullopt, true, 0), keys.size() - 1);
  }
}

MessageRow row(std::uint64_t id, const std::string& author, std::int64_t time) {
  MessageRow r;
  r.author = author;
  r.local_id = id;
  r.message_id = static_cast<std::int64_t>(id);
  r.timestamp = time;
  return r;
}

// Two messages by ann, two notices and two messages by bob. The notices are neighbours in time and
// not standalone, so they fold into one run named by 70,000; with the header row that makes six
// items while it is folded.
struct TimelineListFixture {
  TimelineListFixture() {
    conversation.rows = {row(1, "ann", 0), row(2, "ann", 60'000), row(3, "bob", 120'000),
                         row(4, "bob", 180'000)};
    conversation.notices.push_back({"joined", 50, 70'000, false});
    conversation.notices.push_back({"left", 51, 80'000, false});
  }
  // The kept list matches one derived from scratch.
  void expect_fresh(const TimelineList& list) const {
    std::vector<TimelineKey> keys;
    const auto entries = timeline_entries(conversation, expanded_ptr(), &keys);
    EXPECT_EQ(list.entries, entries);
    EXPECT_EQ(list.list->keys, keys);
    std::vector<float> heights;
    // The raw heights are compared before estimating, because the model must hold them without
    // estimates.
    for (const TimelineKey& k : keys) heights.push_back(item_height(pane, *timeline, k));
    EXPECT_EQ(list.list->heights, heights);
    estimate_heights(heights);
    EXPECT_EQ(list.heights, heights);
    std::vector<float> tops;
    item_tops(heights, tops);
    EXPECT_EQ(list.tops, tops);
  }
  // Null and an empty set are kept apart by the flag, so a test can switch between them without
  // expanding a run.
  const std::set<std::uint64_t>* expanded_ptr() const { return use_expanded ? &expanded : nullptr; }
  bool update(TimelineList& list) {
    return update_timeline_list(list, pane, timeline, conversation, expanded_ptr());
  }
  ConversationRecord conversation;
  ConversationPaneState pane;
  std::shared_ptr<TimelineState> timeline = std::make_shared<TimelineState>();
  std::set<std::uint64_t> expanded;
  bool use_expanded = false;
};

// Each change is applied to a new fixture and list, so no case depends on another. The list is
// built, found steady, changed, rebuilt and found steady again; the last step shows that the
// rebuild also renewed the copy used for comparing.
TEST(TimelineList, EveryChangeTheEntriesReadRebuildsTheList) {
  const std::vector<std::pair<std::string, std::function<void(TimelineListFixture&)>>> changes = {
      {"author rewritten in place",
       [](TimelineListFixture& f) { f.conversation.rows[1].author = "amy"; }},
      {"long author",
       [](TimelineListFixture& f) { f.conversation.rows[3].author = "bob the builder, esq."; }},
      {"timestamp", [](TimelineListFixture& f) { f.conversation.rows[1].timestamp = 900'000; }},
      {"deletion",
       [](TimelineListFixture& f) {
         f.conversation.rows[0].kind = 0;
         ++f.conversation.rows[0].revision;
       }},
      {"edit", [](TimelineListFixture& f) { ++f.conversation.rows[2].revision; }},
      {"appended",
       [](TimelineListFixture& f) { f.conversation.rows.push_back(row(5, "bob", 190'000)); }},
      {"older history prepended",
       [](TimelineListFixture& f) {
         f.conversation.rows.insert(f.conversation.rows.begin(), row(9, "cid", -60'000));
       }},
      {"row replaced", [](TimelineListFixture& f) { f.conversation.rows[2].local_id = 33; }},
      {"notice added",
       [](TimelineListFixture& f) {
         f.conversation.notices.push_back({"joined", 52, 200'000, false});
       }},
      {"notice made standalone",
       [](TimelineListFixture& f) { f.conversation.notices[1].system = true; }},
      {"run expanded",
       [](TimelineListFixture& f) {
         f.use_expanded = true;
         // 70,000 is the time of the run's first notice, so this expands the only run.
         f.expanded.insert(70'000);
       }},
      {"no run expanded", [](TimelineListFixture& f) { f.use_expanded = true; }},
      {"conversation opened again",
       [](TimelineListFixture& f) { f.timeline = std::make_shared<TimelineState>(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TimelineListFixture f;
    TimelineList list;
    EXPECT_TRUE(f.update(list));
    EXPECT_FALSE(f.update(list));  // steady
    change(f);
    EXPECT_TRUE(f.update(list));
    f.expect_fresh(list);
    EXPECT_FALSE(f.update(list));
  }
}

TEST(TimelineList, HeightsMeasuredInTheBuiltItemsAreReadAgain) {
  TimelineListFixture f;
  TimelineList list;
  f.update(list);
  // Items 1 and 2 (the first two messages) were built and then measured.
  list.built_first = 1;
  // The range is half open: 1 to 3 covers items 1 and 2.
  list.built_end = 3;
  // The messages are looked up by local id, and 1 and 2 are the ids of ann's rows.
  f.pane.messages.try_emplace(1);
  f.pane.messages.try_emplace(2);
  *f.pane.messages[1].height = 30;
  *f.pane.messages[2].height = 50;
  *f.timeline->header_height = 20;
  // The header's new height is picked up although item 0 is outside the built range, and new
  // heights alone do not count as a rebuild.
  EXPECT_FALSE(f.update(list));
  f.expect_fresh(list);
  // Item 3 is the folded run, still unmeasured, so it takes the average of 20, 30 and 50.
  EXPECT_FLOAT_EQ(list.heights[3], 100.0f / 3);  // the average stands in for the unmeasured
  // Steady heights leave the sums alone.
  const std::vector<float> tops = list.tops;
  EXPECT_FALSE(f.update(list));
  EXPECT_EQ(list.tops, tops);
}

}  // namespace
}  // namespace marvek::desktop::view
