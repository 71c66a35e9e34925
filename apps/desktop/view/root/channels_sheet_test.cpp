#include "view/root/channels_sheet.hpp"

#include <gtest/gtest.h>

#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"
#include "view/sidebar/voice_route_row.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::view {
namespace {

using testing::TestDesktop;

TEST(ChannelsSheet, ShowsTheRealRailAndTheSheetSidebarWithSummaryLabelledRoutes) {
  TestDesktop t({480, 700});  // narrow: the sidebar does not fit beside the pane
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry s = testing::tree_server("s");
    s.own_session = 5;
    testing::add_user(s, 5, "me", 1);
    d.client.servers.push_back(std::move(s));
    d.client.servers.push_back(testing::tree_server("q"));
    d.client.voice_list = {"s"};
    d.client.selected_server = "s";
    d.root_view.layers.channels_sheet_open = true;
  });
  t.settle();
  // The texts of the voice card's route of "s" ("q" has one too, after it).
  const auto route_label = [&] {
    return t.w().text("voice-place-" +
                      voice_route_id(voice::capture_voice_target(t.read().client.servers[0])));
  };
  ASSERT_TRUE(t.w().find("channels-sheet"));
  EXPECT_FALSE(t.w().find("sidebar-resize")) << "the content host draws no sidebar here";
  // Every server's tile, the selected server's sidebar, and its route named by the summary.
  EXPECT_TRUE(t.w().find("server-tile:s"));
  EXPECT_TRUE(t.w().find("server-tile:q"));
  EXPECT_EQ(t.w().text("server-heading"), "s");
  EXPECT_EQ(route_label(), "s #Lobby");
  // The sheet's sidebar list is half the window high, not the full column.
  EXPECT_FLOAT_EQ(t.w().find("channel-list-area")->bounds.size.height, 350);

  t.update([](state::Desktop& d, auto&) { d.client.servers[0].users[5].channel = 3; });
  t.settle();
  EXPECT_EQ(route_label(), "s #Chess");
}

// The sheet's channel list is the half-window list of its own: a tree taller than it scrolls
// under the wheel, to its last row.
TEST(ChannelsSheet, TheWheelScrollsATreeTallerThanTheSheetsList) {
  TestDesktop t({480, 700});
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry s = testing::tree_server("s");
    for (std::uint32_t id = 10; id < 60; ++id) {
      testing::add_channel(s, id, 0, "Channel " + std::to_string(id));
    }
    d.client.servers.push_back(std::move(s));
    d.client.selected_server = "s";
    d.root_view.layers.channels_sheet_open = true;
  });
  t.settle();
  const ui::Bounds area = t.w().find("channel-list-area")->bounds;
  EXPECT_GT(t.read().sidebar_list_state.max_offset().height, 0);
  for (int i = 0; i < 60; ++i) {
    t.w().scroll(area.center(), {0, -3}, true);
    t.h().advance_clock(std::chrono::milliseconds(20));
    t.settle();
  }
  EXPECT_LT(t.read().sidebar_list_state.offset().y, 0);
  EXPECT_FLOAT_EQ(t.read().sidebar_list_state.offset().y,
                  -t.read().sidebar_list_state.max_offset().height);
}

}  // namespace
}  // namespace marvek::desktop::view
