#include "view/shell/content_host.hpp"

#include <gtest/gtest.h>

#include "view/layers/layers.hpp"
#include "view/rail/server_rail.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop::view {
namespace {

using testing::TestDesktop;

TEST(WelcomeView, TheErrorBoxShowsOnlyWithAStatusAndWrapsWithin560) {
  TestDesktop t;
  EXPECT_EQ(t.w().text("welcome-heading"), "Welcome to Marvek");
  EXPECT_EQ(t.w().text("welcome-text"), "Add a Mumble server to start talking.");
  EXPECT_FALSE(t.w().find("welcome-error"));
  t.update([](state::Desktop& d, auto&) {
    d.status_message = state::StatusMessage{std::string(400, 'x') + " could not be saved"};
  });
  t.settle();
  const auto box = t.w().find("welcome-error");
  ASSERT_TRUE(box);
  EXPECT_LE(box->bounds.size.width, kErrorBoxMaxWidth);
  const auto text = t.w().find("welcome-error-text");
  EXPECT_GT(text->bounds.size.height, 1.5f * t.w().find("welcome-text")->bounds.size.height);
  // It stands between the text and the button.
  EXPECT_GT(box->bounds.origin.y, t.w().find("welcome-text")->bounds.origin.y);
  EXPECT_LT(box->bounds.origin.y, t.w().find("welcome-add-server")->bounds.origin.y);
}

TEST(WelcomeView, TheAddButtonsOpenTheDialogOnClickEnterAndSpace) {
  TestDesktop t;
  const auto focus_button = [&] {
    t.update([](state::Desktop& d, auto&) {
      d.server_dialog.reset();
      d.root_view.layers.server_dialog.reset();
    });
    t.settle();
    t.window().focus(
        keyed_focus(const_cast<state::Desktop&>(t.read()), t.h().app(), "welcome-add-server"));
    t.settle();
  };
  for (const char* key : {"enter", "space"}) {
    focus_button();
    EXPECT_TRUE(t.w().key_down(key));
    t.settle();
    EXPECT_TRUE(t.read().server_dialog) << key;
    EXPECT_TRUE(t.read().root_view.layers.server_dialog) << key;
  }
  focus_button();
  t.w().key_down("a");
  t.settle();
  EXPECT_FALSE(t.read().server_dialog);

  focus_button();
  ASSERT_TRUE(t.w().click("add-server"));
  t.settle();
  ASSERT_TRUE(t.read().root_view.layers.server_dialog);
  EXPECT_FALSE(t.read().root_view.layers.server_dialog->server_index);
}

TEST(ContentHost, ASelectionShowsSidebarHandleAndPaneAndItsLossTheWelcome) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::tree_server("s"));
    d.client.servers[0].statistics = {23.6f, 1, 0, 0, true, false};
    d.client.servers[0].opus_support = 1;
    d.client.selected_server = "s";
  });
  t.settle();
  EXPECT_EQ(t.w().text("server-heading"), "s");
  EXPECT_EQ(t.w().text("connection"), "Connected \u00b7 24 ms");
  EXPECT_EQ(t.w().find("sidebar-resize")->label, "Resize channel list");
  EXPECT_TRUE(t.w().find("conversation-pane"));
  EXPECT_FALSE(t.w().find("welcome"));
  EXPECT_EQ(t.w().text("audio-status"), "Listening \u00b7 awaiting server");
  EXPECT_TRUE(t.w().find("mute"));
  EXPECT_EQ(t.w().find("mute")->label, "Unmute");  // a new entry starts muted
  t.update([](state::Desktop& d, auto&) {
    d.client.servers[0].connection = client::client::ServerEntry::Connection::Connecting;
  });
  t.settle();
  EXPECT_EQ(t.w().text("audio-status"), "Connecting");
  EXPECT_FALSE(t.w().find("mute"));
  EXPECT_TRUE(t.w().find("open-settings"));
  // Its press shows the settings window; the window's own close hides it again.
  EXPECT_FALSE(t.w().find("settings-dialog"));
  ASSERT_TRUE(t.w().click("open-settings"));
  t.settle();
  EXPECT_TRUE(t.read().settings_open);
  EXPECT_TRUE(t.w().find("settings-dialog"));
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.w().find("settings-dialog"));

  // The selected conversation disappears: the welcome view, without an error.
  t.update([](state::Desktop& d, auto&) { d.client.selected_conversation = 42; });
  t.settle();
  EXPECT_TRUE(t.w().find("welcome"));
  EXPECT_FALSE(t.w().find("sidebar"));
  EXPECT_FALSE(t.w().find("welcome-error"));
}

TEST(ContentHost, TheVoiceCardNamesEachRouteByItsServerSummary) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry s = testing::tree_server("s");
    s.own_session = 5;
    testing::add_user(s, 5, "me", 1);
    d.client.servers.push_back(std::move(s));
    client::client::ServerEntry q = testing::tree_server("q");
    q.connection = client::client::ServerEntry::Connection::Connecting;
    d.client.servers.push_back(std::move(q));
    d.client.voice_list = {"q", "s"};
    d.client.selected_server = "s";
  });
  t.settle();
  // The connected server where the own user sits in Lobby, and a connecting one by its name.
  EXPECT_TRUE(t.w().text("voice-route", 0).starts_with("q: ")) << t.w().text("voice-route", 0);
  EXPECT_TRUE(t.w().text("voice-route", 1).starts_with("s #Lobby: "))
      << t.w().text("voice-route", 1);

  // The own user moves: the label follows on the next frame.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].users[5].channel = 3; });
  t.settle();
  EXPECT_TRUE(t.w().text("voice-route", 1).starts_with("s #Chess: "))
      << t.w().text("voice-route", 1);
}

TEST(ContentHost, ADoubleClickMidDragEndsTheResizeAt248) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::tree_server("s"));
    d.client.selected_server = "s";
  });
  t.settle();
  const ui::Bounds handle = t.w().find("sidebar-resize")->bounds;
  const ui::Point at{handle.origin.x + 2, handle.origin.y + 100};
  t.w().mouse_down(at);
  t.w().mouse_move({at.x + 100, at.y}, true);
  EXPECT_TRUE(t.read().root_view.sidebar_resize.resizing);
  t.w().mouse_up({at.x + 100, at.y});
  t.w().mouse_down({at.x + 100, at.y}, ui::MouseButton::Left, 2);
  t.w().mouse_up({at.x + 100, at.y}, ui::MouseButton::Left, 2);
  t.settle();
  EXPECT_FALSE(t.read().root_view.sidebar_resize.resizing);
  EXPECT_FLOAT_EQ(t.read().settings.sidebar_width, 248);
}

TEST(ChannelSidebar, AnUnreadRowOutOfViewGetsABadgeThatJumpsToIt) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry e = testing::tree_server("s");
    for (std::uint32_t id = 10; id < 50; ++id)
      testing::add_channel(e, id, 0, "c" + std::to_string(id));
    e.find_conversation(49)->unread = 2;
    d.client.servers.push_back(std::move(e));
    d.client.selected_server = "s";
  });
  t.settle();
  ASSERT_TRUE(t.w().find("unread-channels-below"));
  EXPECT_FALSE(t.w().find("unread-channels-above"));
  ASSERT_TRUE(t.w().click("unread-channels-below"));
  t.settle();
  EXPECT_EQ(t.read().client.selected_conversation, 49);
}

TEST(ServerRail, LineStepsMergeIntoOneMotionThatAPressStops) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    for (int i = 0; i < 30; ++i)
      d.client.servers.push_back(testing::server("s" + std::to_string(i)));
  });
  t.settle();
  EXPECT_EQ(t.w().find("server-tile:s1")->role, ui::Role::Button);
  EXPECT_TRUE(t.w().find("server-tile:s1")->label.starts_with("s1; "));  // its name first
  const ui::Bounds list = t.w().find("server-list")->bounds;
  const ui::Point over{list.origin.x + 20, list.origin.y + 200};
  t.w().scroll(over, {0, -1}, true);
  t.w().scroll(over, {0, -1}, true);
  const auto& slot = t.read().rail_scroll_animation;
  EXPECT_TRUE(slot.running);
  EXPECT_FLOAT_EQ(slot.to, -2 * t.window().line_height());
  EXPECT_FLOAT_EQ(slot.from, t.read().rail_list_state.offset().y);
  t.w().mouse_down(over);
  EXPECT_FALSE(t.read().rail_scroll_animation.running);
  t.w().mouse_up(over);
}

}  // namespace
}  // namespace marvek::desktop::view
