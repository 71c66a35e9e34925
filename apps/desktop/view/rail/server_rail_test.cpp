/*
 * Checks the rail's order and marks on plain state, then the jump badges in a running test window.
 * The second test has to let frames settle after each change, since the badges are drawn from the
 * measurement of the frame before.
 */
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
  // The unread conversation is the second one, so the mark must name id 1 and not simply the first
  // conversation.
  a[1].unread = 2;
  a[0].unread = 0;
  auto& c = d.client.servers[2].conversations;
  c[0].unread = kMax;
  // Added to kMax this would wrap to 2; the expected count stays at kMax.
  c[1].unread = 3;
  // The mention is on a conversation other than the one the mark names, so the flag must be
  // gathered over all of them.
  c[1].has_unread = true;
  EXPECT_EQ(rail_order(d), (std::vector<std::size_t>{2, 0, 1}));
  const std::vector<UnreadMark> marks = rail_unread_marks(d, rail_order(d));
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0], (UnreadMark{"c", 0, 1, kMax, true}));
  EXPECT_EQ(marks[1], (UnreadMark{"a", 1, 2, 2, false}));

  // A drag's live order replaces the saved one; servers it misses follow.
  d.rail_drag.emplace();
  // Server a is left out on purpose and must come last, as row 0.
  d.rail_drag->order = {"b", "c"};
  EXPECT_EQ(rail_order(d), (std::vector<std::size_t>{1, 2, 0}));
  // The first mark is now c in second place: b stands before it without a mark but still counts.
  EXPECT_EQ(rail_unread_marks(d, rail_order(d))[0].position, 2u);
}

TEST(RailDivider, TheBadgesSumTheUnreadServersOutOfViewAndFollowTheScroll) {
  testing::TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // Enough tiles to overflow the test window, so that the last ones start out of view.
    for (int i = 0; i < 30; ++i)
      d.client.servers.push_back(testing::server("s" + std::to_string(i)));
    d.client.servers[0].conversations[0].unread = 1;
    d.client.servers[25].conversations[1].unread = 2;
    d.client.servers[28].conversations[0].unread = 3;
    d.client.servers[28].conversations[0].has_unread = true;
  });
  t.settle();
  // s0 is in view; s25 and s28 below it are summed, the mention of either colours the badge.
  EXPECT_FALSE(t.w().find("unread-servers-above"));
  ASSERT_TRUE(t.w().find("unread-servers-below"));
  EXPECT_EQ(t.w().find("unread-servers-below")->label,
            "Unread servers below: 5 messages, including mentions");
  // 24 px high, a quarter rem in from the list's sides and bottom.
  const ui::Bounds list = t.w().find("unread-divider-servers")->bounds;
  const ui::Bounds badge = t.w().find("unread-servers-below")->bounds;
  EXPECT_EQ(badge.size.height, 24);
  EXPECT_EQ(badge.origin.x, list.origin.x + 4);
  EXPECT_EQ(badge.size.width, list.size.width - 8);
  EXPECT_EQ(badge.origin.y + badge.size.height, list.origin.y + list.size.height - 4);

  // Far past the end; the offset has to be limited to the list's end, or s25 and s28 would count
  // as above too and the sum would be 6.
  t.update([](state::Desktop& d, auto&) { d.rail_list_state.set_offset({0, -100000}); });
  // The update above does not notify, so the new frame is requested here.
  t.window().refresh();
  t.settle();
  EXPECT_FALSE(t.w().find("unread-servers-below"));
  ASSERT_TRUE(t.w().find("unread-servers-above"));
  EXPECT_EQ(t.w().find("unread-servers-above")->label, "Unread servers above: 1 messages");
  ASSERT_TRUE(t.w().click("unread-servers-above"));
  t.settle();
  // The badge's mark has position 1, which the click turns into row 0.
  EXPECT_EQ(t.read().client.selected_server, "s0");
}

}  // namespace
}  // namespace marvek::desktop::view
