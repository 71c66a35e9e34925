#include "view/shell/content_host.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "client/tree/tree.hpp"
#include "moves/user_move.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "view/layers/layers.hpp"
#include "view/rail/server_rail.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"
#include "view/sidebar/voice_route_row.hpp"
#include "voice/targets.hpp"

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
  // Tab reaches it too, from the window's root.
  t.update([](state::Desktop& d, auto&) {
    d.server_dialog.reset();
    d.root_view.layers.server_dialog.reset();
  });
  t.settle();
  t.window().focus(t.read().root_focus);
  t.settle();
  bool reached = false;
  for (int i = 0; i < 8 && !reached; ++i) {
    EXPECT_TRUE(t.w().key_down("tab"));
    t.settle();
    reached = keyed_focus(const_cast<state::Desktop&>(t.read()), t.h().app(), "welcome-add-server")
                  .is_focused(t.window());
  }
  EXPECT_TRUE(reached);
  // And it shows where the keyboard is.
  EXPECT_TRUE(
      ui::kit::draws_focus_ring(t.w().display_list(), t.w().find("welcome-add-server")->bounds));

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

// The test tree's "s", selected.
void one_selected_server(state::Desktop& d) {
  d.client.servers.push_back(testing::tree_server("s"));
  d.client.selected_server = "s";
}

// The connected "s" (own user in Lobby) and the connecting "q", both with voice.
void two_voice_servers(state::Desktop& d) {
  client::client::ServerEntry s = testing::tree_server("s");
  s.own_session = 5;
  testing::add_user(s, 5, "me", 1);
  d.client.servers.push_back(std::move(s));
  client::client::ServerEntry q = testing::tree_server("q");
  q.connection = client::client::ServerEntry::Connection::Connecting;
  d.client.servers.push_back(std::move(q));
  d.client.voice_list = {"q", "s"};
  d.client.selected_server = "s";
}

// The element that holds the keys, when the frame drew it.
std::optional<ui::InspectedElement> focused_element(TestDesktop& t) {
  for (const ui::InspectedElement& e : t.window().inspected()) {
    if (e.focus != 0 && t.window().focused() == e.focus) return e;
  }
  return std::nullopt;
}

// The same, with the microphone of "s" clipping.
void two_voice_servers_one_clipping(state::Desktop& d) {
  two_voice_servers(d);
  d.client.servers[0].audio_health = 1;
}

std::string route_id(TestDesktop& t, std::size_t row) {
  return "voice-route-" + voice_route_id(voice::capture_voice_target(t.read().client.servers[row]));
}

TEST(ContentHost, TheVoiceCardNamesEachRouteByItsServerSummary) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { two_voice_servers(d); });
  t.settle();
  // The connected server where the own user sits in Lobby, and a connecting one by its name.
  const auto q = t.w().find(route_id(t, 1));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->label, "q: Connecting");
  const auto s = t.w().find(route_id(t, 0));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->label.starts_with("s #Lobby: ")) << s->label;
  EXPECT_EQ(t.w().find("voice-place-" + route_id(t, 0).substr(12))->label, "Go to s #Lobby");

  // The own user moves: the label follows on the next frame.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].users[5].channel = 3; });
  t.settle();
  EXPECT_TRUE(t.w().find(route_id(t, 0))->label.starts_with("s #Chess: "));
}

// Each route's row: its state, the bitrate of a connected server, an alert for a microphone
// problem that opens the audio settings on its server, and a button that disconnects it.
TEST(ContentHost, AVoiceRouteRowShowsItsBitrateAndProblemAndDisconnects) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    two_voice_servers_one_clipping(d);
    d.client.selected_server = "q";
  });
  t.settle();
  const auto statuses = t.w().find_all("status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].text, "Connecting");
  // Only the connected server has limits; the connecting one has no bitrate line.
  const auto bitrates = t.w().find_all("bitrate");
  ASSERT_EQ(bitrates.size(), 1u);
  EXPECT_EQ(bitrates[0].text, "48 of 128 kb/s \u00b7 server limit");
  EXPECT_GT(bitrates[0].bounds.origin.y, statuses[1].bounds.origin.y);
  const auto issues = t.w().find_all("audio-issue");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].label, "s: Microphone is clipping; open audio settings");
  ASSERT_EQ(t.w().find_all("disconnect").size(), 2u);
  EXPECT_EQ(t.w().find_all("disconnect")[1].label, "Disconnect from s (voice and chat)");

  // The alert opens the route's server, then the settings.
  ASSERT_TRUE(t.w().click("audio-issue"));
  t.settle();
  EXPECT_EQ(t.read().client.selected_server, "s");
  EXPECT_TRUE(t.read().settings_open);
  t.update([](state::Desktop& d, auto&) { d.settings_open = false; });
  t.settle();

  // The place of the connecting server opens it.
  ASSERT_TRUE(t.w().click("voice-place-" + route_id(t, 1).substr(12)));
  t.settle();
  EXPECT_EQ(t.read().client.selected_server, "q");

  // The first row's button disconnects "q" and leaves "s" connected.
  ASSERT_TRUE(t.w().click("disconnect"));
  t.settle();
  EXPECT_EQ(t.read().client.servers[1].connection,
            client::client::ServerEntry::Connection::Disconnected);
  EXPECT_EQ(t.read().client.servers[0].connection,
            client::client::ServerEntry::Connection::Connected);
}

// The keyboard reaches each of the row's buttons, shows where it is, and Enter or Space there acts
// as a click would.
TEST(ContentHost, TheVoiceRouteRowsButtonsTakeTheKeyboard) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { two_voice_servers_one_clipping(d); });
  t.settle();
  const std::string s_place = "voice-place-" + route_id(t, 0).substr(12);
  const auto focused = [&] { return focused_element(t); };
  // Tab from the window's root until `name` holds the keys, `skip` times over.
  const auto tab_to = [&](const std::string& name, int skip = 0) {
    t.window().focus(t.read().root_focus);
    t.settle();
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(t.w().key_down("tab"));
      t.settle();
      const auto e = focused();
      if (e && e->id.name() == name && skip-- == 0) return true;
    }
    return false;
  };

  // Drawn inside the button's box: the list that scrolls the rows cuts off what lies outside.
  const auto ringed = [&](const std::string& name) {
    const ui::Bounds box = focused()->bounds;
    EXPECT_EQ(focused()->id.name(), name);
    return std::ranges::any_of(t.w().display_list().primitives, [&](const ui::Primitive& p) {
      const auto* q = std::get_if<ui::QuadPrim>(&p);
      return q && q->border_color == ui::kit::focus_ring_shadow().color && q->bounds == box;
    });
  };
  ASSERT_TRUE(tab_to(s_place));
  EXPECT_TRUE(ringed(s_place));
  EXPECT_TRUE(t.w().key_down("space"));
  t.settle();
  EXPECT_EQ(t.read().client.selected_server, "s");

  ASSERT_TRUE(tab_to("audio-issue"));
  EXPECT_TRUE(ringed("audio-issue"));
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_TRUE(t.read().settings_open);
  t.update([](state::Desktop& d, auto&) { d.settings_open = false; });
  t.settle();

  // In a short window the list scrolls: the button Tab reaches is brought into its view.
  t.w().resize({900, 420});
  t.settle();
  const ui::Bounds list = t.w().find("voice-destinations")->bounds;
  EXPECT_TRUE(t.w().find("voice-destinations-scrollbar"));
  ASSERT_TRUE(tab_to("disconnect", 1));
  const ui::Bounds button = focused()->bounds;
  EXPECT_GE(button.top(), list.top());
  EXPECT_LE(button.bottom(), list.bottom());
  EXPECT_TRUE(ringed("disconnect"));

  // The second route's button: another key passes it by, Enter disconnects "s" alone, and the
  // keys stay with the list its row went from.
  t.w().key_down("a");
  t.settle();
  EXPECT_EQ(t.read().client.servers[0].connection,
            client::client::ServerEntry::Connection::Connected);
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.read().client.servers[0].connection,
            client::client::ServerEntry::Connection::Disconnected);
  EXPECT_EQ(t.read().client.servers[1].connection,
            client::client::ServerEntry::Connection::Connecting);
  ASSERT_TRUE(focused());
  EXPECT_EQ(focused()->id.name(), "voice-destinations");
}

// Tab walks the pane as it is drawn: the header above the timeline, then the timeline, then the
// composer.
TEST(ContentHost, TabReachesTheHeaderBeforeTheTimelineAndTheComposerLast) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { one_selected_server(d); });
  t.settle();
  t.window().focus(t.read().root_focus);
  t.settle();
  std::vector<std::string> order;
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(t.w().key_down("tab"));
    t.settle();
    if (const auto e = focused_element(t)) order.emplace_back(e->id.name());
    if (!order.empty() && order.back() == "composer") break;
  }
  const auto at = [&](std::string_view name) {
    return std::ranges::find_if(order, [&](const std::string& n) { return n.starts_with(name); }) -
           order.begin();
  };
  const std::ptrdiff_t header = at("conversation-context"), timeline = at("timeline:");
  ASSERT_LT(header, static_cast<std::ptrdiff_t>(order.size())) << fmt::format("{}", order);
  ASSERT_LT(timeline, static_cast<std::ptrdiff_t>(order.size())) << fmt::format("{}", order);
  EXPECT_LT(header, timeline) << fmt::format("{}", order);
  EXPECT_LT(timeline, at("composer")) << fmt::format("{}", order);
}

// The sidebar's tooltips are the window's tooltip box (its fill, border and wrapping text), not
// bare text drawn over the rows beneath.
TEST(ContentHost, TheSidebarsTooltipsAreDrawnInTheTooltipBox) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { two_voice_servers_one_clipping(d); });
  t.settle();
  const struct {
    std::string id;
    std::string text;
  } cases[] = {
      {"server-settings", "Server settings"},
      {"disconnect", "Disconnect from q (voice and chat)"},
      {"audio-issue", "s: Microphone is clipping; open audio settings"},
      {"voice-place-" + route_id(t, 0).substr(12), "Go to s #Lobby"},
      {"open-settings", "Settings"},
      {"server-heading", "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    t.w().mouse_exit();
    t.settle();
    ASSERT_TRUE(t.w().hover(c.id));
    t.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
    t.settle();
    EXPECT_EQ(t.w().text("tooltip-full-text"), c.text);
  }
}

TEST(ContentHost, ADoubleClickMidDragEndsTheResizeAt248) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { one_selected_server(d); });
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
    testing::add_channels(e, 10, 50);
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

// A tree of thousands of rows builds only those near the view; the rest keep their places, so
// scrolling, the unread badges and their jumps, and the focused row work as with every row built.
TEST(ChannelSidebar, ALongTreeBuildsTheRowsNearTheViewWhereAllRowsWouldLie) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry e = testing::tree_server("s");
    for (std::uint32_t id = 10; id < 2010; ++id) {
      testing::add_channel(e, id, 0, "c" + std::to_string(id));
      // A user in every tenth channel, every other one listening to the channel after it.
      if (id % 10 == 0) {
        testing::add_user(e, id, "u" + std::to_string(id), id);
        if (id % 20 == 0) e.users[id].listening = {id + 1};
      }
    }
    e.find_conversation(1500)->unread = 2;
    e.find_conversation(2009)->unread = 3;
    d.client.servers.push_back(std::move(e));
    d.client.selected_server = "s";
  });
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    d.sidebar_focus_handle = cx.focus_handle();
    d.shell.sidebar_focus = SidebarFocus{0, 0, 10};
  });
  t.settle();
  t.window().focus(t.read().sidebar_focus_handle);
  t.settle();
  ASSERT_TRUE(t.w().find("channel-row", 10));
  EXPECT_FALSE(t.w().find("channel-row", 1500));
  // Both unread rows lie below and are summed.
  ASSERT_TRUE(t.w().find("unread-channels-below"));
  EXPECT_EQ(t.w().find("unread-channels-below")->label, "Unread channels below: 5 messages");
  const float first_top = t.w().find("channel-row", 10)->bounds.origin.y;

  // At the end the last row lies where the rows' heights and gaps above it put it.
  t.update([](state::Desktop& d, auto&) { d.sidebar_list_state.set_offset({0, -1e7f}); });
  t.window().refresh();
  t.settle();
  const auto rows = client::tree::build_channel_tree(t.read().client.servers[0]);
  float expected = first_top;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto* c = std::get_if<client::tree::ChannelRow>(&rows[i]);
    if (c != nullptr && t.read().client.servers[0].conversations[c->conversation_index].id == 2009)
      break;
    if (c != nullptr && t.read().client.servers[0].conversations[c->conversation_index].id < 10)
      continue;  // Lobby and Games stand above row 10
    expected +=
        (c != nullptr                                             ? moves::kChannelRowHeight
         : std::holds_alternative<client::tree::UserRow>(rows[i]) ? moves::kUserRowHeight
                                                                  : moves::kListenerRowHeight) +
        moves::kRowGap;
  }
  ASSERT_TRUE(t.w().find("channel-row", 2009));
  EXPECT_FLOAT_EQ(
      t.w().find("channel-row", 2009)->bounds.origin.y - t.read().sidebar_list_state.offset().y,
      expected);
  // The focused row stays built far out of view.
  ASSERT_TRUE(t.w().find("channel-row", 10));
  EXPECT_TRUE(t.read().sidebar_focus_handle.is_focused(t.window()));

  // The badge above jumps to its row, which is then in view.
  ASSERT_TRUE(t.w().find("unread-channels-above"));
  EXPECT_EQ(t.w().find("unread-channels-above")->label, "Unread channels above: 2 messages");
  ASSERT_TRUE(t.w().click("unread-channels-above"));
  t.settle();
  EXPECT_EQ(t.read().client.selected_conversation, 1500);
  const auto row = t.w().find("channel-row", 1500);
  ASSERT_TRUE(row);
  const ui::Bounds list = t.read().sidebar_list_state.bounds();
  EXPECT_GE(row->bounds.origin.y, list.origin.y);
  EXPECT_LE(row->bounds.origin.y + row->bounds.size.height, list.origin.y + list.size.height);

  // Scrolled to the end, the tree loses hundreds of rows at once (the users go at a
  // disconnect): the frame that clamps the offset shows the rows at the new end.
  t.update([](state::Desktop& d, auto&) { d.sidebar_list_state.set_offset({0, -1e7f}); });
  t.window().refresh();
  t.settle();
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].users.clear(); });
  t.w().draw();
  const auto last = t.w().find("channel-row", 2009);
  ASSERT_TRUE(last);
  const ui::Bounds shrunk = t.read().sidebar_list_state.bounds();
  EXPECT_GE(last->bounds.origin.y, shrunk.origin.y);
  EXPECT_LE(last->bounds.origin.y + last->bounds.size.height, shrunk.origin.y + shrunk.size.height);
}

// Rows that come or go above what the tree shows (users joining and leaving, channels made or
// removed) leave the rows in view where they were; at the top the new rows push the rest down.
TEST(ChannelSidebar, RowsChangingAboveTheViewLeaveTheShownRowsInPlace) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry e = testing::tree_server("s");
    testing::add_channels(e, 10, 210);
    d.client.servers.push_back(std::move(e));
    d.client.selected_server = "s";
  });
  t.settle();
  t.update([](state::Desktop& d, auto&) { d.sidebar_list_state.set_offset({0, -3000}); });
  t.window().refresh();
  t.settle();
  // The first channel row wholly in the list's view.
  const ui::Bounds list = t.read().sidebar_list_state.bounds();
  std::uint32_t shown = 0;
  for (std::uint32_t id = 10; id < 210 && shown == 0; ++id) {
    const auto row = t.w().find("channel-row", id);
    if (row && row->bounds.origin.y >= list.origin.y) shown = id;
  }
  ASSERT_NE(shown, 0u);
  const float top = t.w().find("channel-row", shown)->bounds.origin.y;

  using Change = void (*)(client::client::ServerEntry&);
  for (const auto& [what, change] : std::initializer_list<std::pair<const char*, Change>>{
           {"users join above",
            [](client::client::ServerEntry& e) {
              for (std::uint32_t s = 1; s <= 4; ++s)
                testing::add_user(e, 900 + s, "u" + std::to_string(s), 12);
            }},
           {"a channel is made above",
            [](client::client::ServerEntry& e) {
              testing::add_channel(e, 500, 0, "made");
              e.find_conversation(500)->position = 11;
              client::tree::sort_conversations(e);
            }},
           {"users leave above", [](client::client::ServerEntry& e) { e.users.clear(); }},
           {"channels are removed above", [](client::client::ServerEntry& e) {
              std::erase_if(e.conversations, [](const client::client::ConversationRecord& c) {
                return c.id == 500 || c.id == 11 || c.id == 13;
              });
              e.channel_ids.erase(500);
              e.channel_ids.erase(11);
              e.channel_ids.erase(13);
            }}}) {
    SCOPED_TRACE(what);
    t.update([change](state::Desktop& d, auto&) { change(d.client.servers[0]); });
    t.settle();
    const auto row = t.w().find("channel-row", shown);
    ASSERT_TRUE(row);
    EXPECT_FLOAT_EQ(row->bounds.origin.y, top);
  }

  // At the top the list stays at the top.
  t.update([](state::Desktop& d, auto&) { d.sidebar_list_state.set_offset({0, 0}); });
  t.window().refresh();
  t.settle();
  t.update([](state::Desktop& d, auto&) { testing::add_user(d.client.servers[0], 950, "v", 12); });
  t.settle();
  EXPECT_EQ(t.read().sidebar_list_state.offset().y, 0.0f);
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
