#include "view/rail/server_rail.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using unread::UnreadMark;

TEST(RailMarks, OneMarkPerUnreadServerInRailOrder) {
  state::Desktop d;
  for (const char* id : {"a", "b", "c"}) d.client.servers.push_back(testing::server(id));
  d.client.saved_order = {"c", "a", "b"};
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto& a = d.client.servers[0].conversations;
  a[1].unread = 2;
  a[0].unread = 0;
  auto& c = d.client.servers[2].conversations;
  c[0].unread = kMax;
  c[1].unread = 3;
  c[1].has_unread = true;
  EXPECT_EQ(rail_order(d), (std::vector<std::size_t>{2, 0, 1}));
  const std::vector<UnreadMark> marks = rail_unread_marks(d, rail_order(d));
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0], (UnreadMark{"c", 0, 1, kMax, true}));
  EXPECT_EQ(marks[1], (UnreadMark{"a", 1, 2, 2, false}));

  // A drag's live order replaces the saved one; servers it misses follow.
  d.rail_drag.emplace();
  d.rail_drag->order = {"b", "c"};
  EXPECT_EQ(rail_order(d), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(rail_unread_marks(d, rail_order(d))[0].position, 2u);
}

TEST(RailMarks, OnlyRowsOutOfViewCountAsAboveOrBelow) {
  const std::vector<UnreadMark> marks = {
      {"a", 0, 1, 1, false}, {"b", 0, 2, 1, false}, {"e", 0, 5, 1, false}, {"f", 0, 6, 1, false}};
  // Rows of 64 px, scrolled by 130 px with 180 px showing: rows 3 to 5 are (partly) in view.
  const unread::UnreadMarks out = marks_outside_view(marks, 64, -130, 180);
  ASSERT_TRUE(out.above);
  EXPECT_EQ(out.above->server_key, "b");
  ASSERT_TRUE(out.below);
  EXPECT_EQ(out.below->server_key, "f");
  EXPECT_FALSE(marks_outside_view(marks, 64, 0, 1000).above);
  EXPECT_FALSE(marks_outside_view(marks, 64, 0, 1000).below);
}

}  // namespace
}  // namespace marvek::desktop::view
