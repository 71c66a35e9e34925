#include "view/sidebar/channel_row.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "client/chat/checks.hpp"
#include "handlers/surfaces.hpp"
#include "moves/drag_state.hpp"
#include "view/menus/menu_layer.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/channel_sidebar.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop::view {
namespace {

using testing::TestDesktop;

// The tree server "s" selected on Root, with ann in Chess (hidden under Games) and bob
// listening to Lobby.
void setup(state::Desktop& d) {
  client::client::ServerEntry e = testing::tree_server("s");
  testing::add_user(e, 7, "ann", 3);
  testing::add_user(e, 8, "bob", 0, {1});
  e.users[8].hash = "bob-key";
  e.generation = 4;
  d.client.servers.push_back(std::move(e));
  d.client.selected_server = "s";
  d.client.selected_conversation = 0;
  d.settings.nicknames["bob-key"] = "Bobby";
}

// Puts the sidebar focus on the channel row of `conversation` and the keyboard focus on it.
void focus_row(TestDesktop& t, std::int32_t conversation) {
  t.update([&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    if (!d.sidebar_focus_handle.valid()) d.sidebar_focus_handle = cx.focus_handle();
    d.shell.sidebar_focus = SidebarFocus{0, 0, conversation};
  });
  t.settle();
  t.window().focus(t.read().sidebar_focus_handle);
  t.settle();
}

TEST(ChannelRows, ClickOpensAndTheChevronOnlyFolds) {
  TestDesktop t({1280, 820}, {}, setup);
  t.settle();
  ASSERT_TRUE(t.w().find("channel-row", 1));
  EXPECT_EQ(t.w().find("channel-row", 1)->role, ui::Role::TreeItem);
  EXPECT_EQ(t.w().find("channel-row", 1)->label, "Lobby");
  ASSERT_TRUE(t.w().click("channel-row", 1));
  t.settle();
  EXPECT_EQ(t.read().client.selected_conversation, 1);

  // What a screen reader hears of a row's folding: nothing for a leaf.
  const auto expanded = [&](std::uint64_t row) -> std::optional<bool> {
    const ui::InspectedElement* e = t.inspected_element("channel-row", row);
    if (e == nullptr) ADD_FAILURE() << "no row " << row;
    return e != nullptr ? e->states.expanded : std::nullopt;
  };
  EXPECT_EQ(expanded(1), std::nullopt);

  // Games is collapsed: its chevron unfolds it without opening it.
  EXPECT_FALSE(t.w().find("channel-row", 3));
  EXPECT_EQ(expanded(2), false);
  ASSERT_TRUE(t.w().click("branch", 2));
  t.settle();
  EXPECT_EQ(t.read().client.selected_conversation, 1);
  EXPECT_TRUE(t.read().client.servers[0].expanded.at(2));
  EXPECT_TRUE(t.w().find("channel-row", 3));
  EXPECT_EQ(expanded(2), true);
  // A leaf's branch is no button.
  EXPECT_EQ(t.w().find("branch", 3)->role, ui::Role::None);
}

// The sidebar's direct conversations below the channels: a press opens one.
// The link marker names the linked channels the server knows, by ascending id; a direct
// conversation is not a channel even when its number matches, and a row whose links are all
// unknown has no marker.
TEST(ChannelRows, TheLinkMarkerNamesTheKnownLinkedChannels) {
  TestDesktop t({1280, 820}, {}, [](state::Desktop& d) {
    setup(d);
    auto& e = d.client.servers[0];
    testing::add_direct(e, -5, "dora");
    testing::conversation(e, 1).linked_channels = {2, 5, 9, 0};
    testing::conversation(e, 0).linked_channels = {9};
  });
  t.settle();
  ASSERT_TRUE(t.w().hover("channel-links", 1));
  t.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  t.settle();
  const auto tip = t.w().find("tooltip");
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text, "Linked with Root, Games");
  // A set of links the server names no channel of still shows, with no names.
  ASSERT_TRUE(t.w().hover("channel-links", 0));
  t.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  t.settle();
  const auto unnamed = t.w().find("tooltip");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->text, "Linked with ");
  // A channel without links has no marker.
  t.update([](state::Desktop& d, auto&) {
    testing::conversation(d.client.servers[0], 1).linked_channels.clear();
  });
  t.settle();
  EXPECT_FALSE(t.w().find("channel-links", 1));
  EXPECT_TRUE(t.w().find("channel-links", 0));
}

TEST(ChannelRows, ADirectConversationRowOpensItsConversation) {
  TestDesktop t({1280, 820}, {}, [](state::Desktop& d) {
    setup(d);
    client::client::ConversationRecord direct;
    direct.id = 40;
    direct.target = client::client::ConversationTarget::user(7);
    direct.title = "@ ann";
    d.client.servers[0].conversations.push_back(std::move(direct));
  });
  t.settle();
  ASSERT_TRUE(t.w().find("direct-heading"));
  ASSERT_TRUE(t.w().find("direct-row", 40));
  EXPECT_EQ(t.w().text("direct-row", 40), "ann");
  ASSERT_TRUE(t.w().click("direct-row", 40));
  t.settle();
  EXPECT_EQ(t.read().client.selected_conversation, 40);
}

TEST(ChannelRows, ThePillCountsPeopleInCollapsedSubChannels) {
  TestDesktop t({1280, 820}, {}, setup);
  t.settle();
  EXPECT_EQ(t.w().text("member-count-text", 2), "1");
  EXPECT_EQ(t.w().find("member-count", 2)->label, "1 person inside");
  EXPECT_EQ(hidden_users_label(2), "2 people inside");
  EXPECT_EQ(hidden_users_tooltip(1), "1 person in collapsed channels");
  // The listener row under Lobby, with the nickname.
  EXPECT_EQ(t.w().find("listener-row", 8)->label, "Bobby (bob) is listening");
  EXPECT_EQ(t.w().text("listener-name", 8), "Bobby (bob)");
  EXPECT_FLOAT_EQ(channel_indent(12), 144);
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].expanded[2] = true; });
  t.settle();
  EXPECT_FALSE(t.w().find("member-count", 2));
}

TEST(ChannelRows, ARightPressOpensTheMenuAtThePointer) {
  TestDesktop t({1280, 820}, {}, setup);
  t.settle();
  const ui::Bounds b = t.w().find("channel-row", 1)->bounds;
  const ui::Point at{b.origin.x + 40, b.origin.y + 10};
  t.w().mouse_down(at, ui::MouseButton::Right);
  t.settle();
  ASSERT_TRUE(t.read().shell.target_menu);
  EXPECT_EQ(*t.read().shell.target_menu, (TargetMenuRequest{3, "s", 1, at}));
  EXPECT_TRUE(t.read().root_view.layers.menu_request);
  EXPECT_EQ(t.read().client.selected_conversation, 0);
}

TEST(ChannelRows, TheServerOptionsButtonOpensTheServerMenuThroughTheTreesOpener) {
  std::vector<std::tuple<std::size_t, std::uint8_t, ui::Point>> opened;
  TestDesktop t({1280, 820}, {}, [&](state::Desktop& d) {
    setup(d);
    d.calls.open_target_menu = [&](state::Desktop&, std::size_t row, std::uint8_t kind,
                                   std::uint32_t, ui::Point at, ui::Context<state::Desktop>&) {
      opened.emplace_back(row, kind, at);
    };
  });
  t.settle();
  const ui::Bounds b = t.w().find("server-menu")->bounds;
  ASSERT_TRUE(t.w().click("server-menu"));
  t.settle();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(std::get<0>(opened[0]), 0u);
  EXPECT_EQ(std::get<1>(opened[0]), 4);
  EXPECT_EQ(std::get<2>(opened[0]), (ui::Point{b.origin.x, b.origin.y + b.size.height}));
}

TEST(ChannelRows, EnterOpensAndArrowsWalkTheTree) {
  TestDesktop t({1280, 820}, {}, setup);
  t.settle();
  focus_row(t, 1);
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_EQ(t.read().client.selected_conversation, 1);

  focus_row(t, 2);
  // Right unfolds Games, a second Right goes to Chess, Left comes back, Left folds.
  EXPECT_TRUE(t.w().key_down("right"));
  t.settle();
  EXPECT_TRUE(t.read().client.servers[0].expanded.at(2));
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 2}));
  EXPECT_TRUE(t.w().key_down("right"));
  t.settle();
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 3}));
  EXPECT_TRUE(t.read().sidebar_focus_handle.is_focused(t.window()));
  EXPECT_TRUE(t.w().key_down("left"));
  t.settle();
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 2}));
  EXPECT_TRUE(t.w().key_down("left"));
  t.settle();
  EXPECT_FALSE(t.read().client.servers[0].expanded.at(2));

  // Left folds the expanded top row; then there is nowhere to go.
  focus_row(t, 0);
  EXPECT_TRUE(t.w().key_down("left"));
  t.settle();
  EXPECT_FALSE(t.read().client.servers[0].expanded.at(0));
  EXPECT_TRUE(t.w().key_down("left"));
  t.settle();
  EXPECT_FALSE(t.read().client.servers[0].expanded.at(0));
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 0}));

  // From a user, Left goes to the channel the user is in.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].expanded[0] = true; });
  t.update([&](state::Desktop& d, auto&) { d.shell.sidebar_focus = SidebarFocus{0, 1, 8}; });
  t.settle();
  t.window().focus(t.read().sidebar_focus_handle);
  t.settle();
  EXPECT_TRUE(t.w().key_down("left"));
  t.settle();
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 0}));
}

// Up and Down step through the drawn channel and user rows, passing over listener rows, and
// Home and End go to the ends; both kinds of row take the keys, and the keyboard stays on the
// tree. Without them only Left and Right moved, and sibling channels were out of the keys' reach.
TEST(ChannelRows, UpDownHomeAndEndStepThroughTheDrawnRows) {
  TestDesktop t({1280, 820}, {}, setup);
  t.settle();
  focus_row(t, 2);  // Games, the last row: Root, bob in Root, Lobby, bob listening, Games
  const auto step = [&](std::string_view key) {
    EXPECT_TRUE(t.w().key_down(key));
    t.settle();
    EXPECT_TRUE(t.read().sidebar_focus_handle.is_focused(t.window())) << key;
    return t.read().shell.sidebar_focus;
  };
  EXPECT_EQ(step("down"), (SidebarFocus{0, 0, 2}));
  EXPECT_EQ(step("up"), (SidebarFocus{0, 0, 1}));
  EXPECT_EQ(step("up"), (SidebarFocus{0, 1, 8}));
  EXPECT_EQ(step("up"), (SidebarFocus{0, 0, 0}));
  EXPECT_EQ(step("up"), (SidebarFocus{0, 0, 0}));
  EXPECT_EQ(step("end"), (SidebarFocus{0, 0, 2}));
  EXPECT_EQ(step("home"), (SidebarFocus{0, 0, 0}));
  EXPECT_EQ(step("down"), (SidebarFocus{0, 1, 8}));
  EXPECT_EQ(step("down"), (SidebarFocus{0, 0, 1}));
  EXPECT_EQ(step("end"), (SidebarFocus{0, 0, 2}));
  // A modifier leaves the keys to others, and an unfolded channel's rows join the walk.
  (void)t.w().key_down("shift-up");
  t.settle();
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 2}));
  EXPECT_TRUE(t.w().key_down("right"));
  t.settle();
  EXPECT_EQ(step("down"), (SidebarFocus{0, 0, 3}));
  EXPECT_EQ(step("down"), (SidebarFocus{0, 1, 7}));
  EXPECT_EQ(step("end"), (SidebarFocus{0, 0, 4}));
  EXPECT_EQ(t.read().client.selected_conversation, 0);
}

// The Menu key and Shift+F10 open a focused channel row's menu below its start, as a right
// press does at the pointer, so that the channel actions are in the keys' reach.
TEST(ChannelRows, TheMenuKeyOpensTheFocusedRowsMenu) {
  for (const std::string_view key : {"menu", "shift-f10"}) {
    TestDesktop t({1280, 820}, {}, setup);
    t.settle();
    focus_row(t, 1);
    const ui::Bounds b = t.w().find("channel-row", 1)->bounds;
    EXPECT_TRUE(t.w().key_down(key)) << key;
    t.settle();
    ASSERT_TRUE(t.read().shell.target_menu) << key;
    EXPECT_EQ(*t.read().shell.target_menu,
              (TargetMenuRequest{3, "s", 1, {b.left() + 24, b.top() + b.size.height}}));
    EXPECT_TRUE(t.read().root_view.layers.menu_request);
    // Escape closes the menu and hands the keys back to the row, not to the window at large.
    ASSERT_TRUE(t.w().find("context-menu-focus")) << key;
    EXPECT_FALSE(t.read().sidebar_focus_handle.is_focused(t.window()));
    EXPECT_TRUE(t.w().key_down("escape"));
    t.settle();
    EXPECT_FALSE(t.w().find("context-menu-focus"));
    EXPECT_TRUE(t.read().sidebar_focus_handle.is_focused(t.window())) << key;
    EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 1}));
  }
}

// A step to a row outside the list's view scrolls the list to show it, both ways.
TEST(ChannelRows, AStepToARowOutOfViewScrollsItIn) {
  TestDesktop t({1280, 600}, {}, [](state::Desktop& d) {
    client::client::ServerEntry e = testing::tree_server("s");
    for (std::uint32_t id = 5; id < 65; ++id)
      testing::add_channel(e, id, 0, fmt::format("Room {}", id));
    d.client.servers.push_back(std::move(e));
    d.client.selected_server = "s";
    d.client.selected_conversation = 0;
  });
  t.settle();
  focus_row(t, 0);
  const auto shown = [&](std::uint64_t conversation) {
    const auto list = t.w().find("channel-tree:s");
    const auto row = t.w().find("channel-row", conversation);
    return list && row && row->bounds.top() >= list->bounds.top() &&
           row->bounds.bottom() <= list->bounds.bottom();
  };
  EXPECT_TRUE(shown(0));
  EXPECT_FALSE(shown(64));
  EXPECT_TRUE(t.w().key_down("end"));
  t.settle();
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 64}));
  EXPECT_TRUE(shown(64));
  EXPECT_TRUE(t.w().key_down("home"));
  t.settle();
  EXPECT_TRUE(shown(0));
  // Home goes back to the list's top, heading and all.
  const auto list = t.w().find("channel-tree:s");
  const auto heading = t.w().find("channels-heading");
  ASSERT_TRUE(list && heading);
  EXPECT_GE(heading->bounds.top(), list->bounds.top());
}

// A screen reader's press on a row out of sight first asks the rows around it to bring it into
// view; a user or channel row below the list's view had none to ask, and the press did nothing.
TEST(ChannelRows, AssistiveTechnologyBringsARowOutOfSightIntoView) {
  TestDesktop t({1280, 600}, {}, [](state::Desktop& d) {
    client::client::ServerEntry e = testing::tree_server("s");
    for (std::uint32_t id = 5; id < 35; ++id)
      testing::add_channel(e, id, 0, fmt::format("Room {}", id));
    testing::add_user(e, 40, "zed", 30);
    d.client.servers.push_back(std::move(e));
    d.client.selected_server = "s";
    d.client.selected_conversation = 0;
  });
  t.settle();
  const auto shown = [&](std::string_view name, std::uint64_t number) {
    const auto list = t.w().find("channel-tree:s");
    const auto row = t.w().find(name, number);
    return list && row && row->bounds.top() >= list->bounds.top() &&
           row->bounds.bottom() <= list->bounds.bottom();
  };
  // The nearest element around the row that answers the request, as the bridge looks for it.
  const auto ask_around = [&](std::string_view name, std::uint64_t number) {
    const auto& inspected = t.window().inspected();
    const std::uint8_t bit = ui::accessible_action_bit(ui::AccessibleAction::ScrollIntoView);
    for (std::size_t i = 0; i < inspected.size(); ++i) {
      if (inspected[i].id.name() != name || inspected[i].id.number() != number) continue;
      for (int up = inspected[i].parent; up >= 0;
           up = inspected[static_cast<std::size_t>(up)].parent) {
        if ((inspected[static_cast<std::size_t>(up)].actions & bit) == 0) continue;
        const bool done = t.window().perform_accessible_action(
            static_cast<std::size_t>(up), ui::AccessibleAction::ScrollIntoView);
        t.settle();
        return done;
      }
    }
    return false;
  };
  ASSERT_TRUE(t.w().find("user-row", 40));
  EXPECT_FALSE(shown("user-row", 40));
  ASSERT_TRUE(ask_around("user-row", 40));
  EXPECT_TRUE(shown("user-row", 40));
  EXPECT_FALSE(shown("channel-row", 0));
  ASSERT_TRUE(ask_around("channel-row", 0));
  EXPECT_TRUE(shown("channel-row", 0));
  // The entries are no objects of their own for a screen reader: a row is still the list's.
  EXPECT_EQ(t.w().find("user-entry", 40)->role, ui::Role::None);
  EXPECT_TRUE(t.w().find("user-entry", 40)->label.empty());
}

// Before any row was focused, Tab reaches the tree at the selected channel's row, and the arrows
// walk on from there; a focus left on a row that is no longer shown falls back the same way.
TEST(ChannelRows, TabReachesTheTreeAtTheSelectedChannel) {
  TestDesktop t({1280, 820}, {}, setup);
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    d.sidebar_focus_handle = cx.focus_handle();
    d.sidebar_focus_handle.tab_stop(true);  // as the Desktop makes it
    d.client.selected_conversation = 2;
  });
  t.settle();
  const auto focused_row = [&]() -> std::optional<std::uint64_t> {
    const ui::InspectedElement* e = t.focused_element();
    if (e != nullptr && e->id.name() == "channel-row") return e->id.number();
    return std::nullopt;
  };
  // From the sidebar's heading, above the tree.
  const auto tab_to_tree = [&] {
    for (const ui::InspectedElement& e : t.window().inspected()) {
      if (e.id.name() == "server-settings" && e.focus != 0) t.window().focus_id(e.focus);
    }
    t.settle();
    for (int i = 0; i < 10 && !focused_row(); ++i) {
      EXPECT_TRUE(t.w().key_down("tab"));
      t.settle();
    }
    return focused_row();
  };
  EXPECT_EQ(tab_to_tree(), 2u);  // Games
  // The focused row shows its ring: a shadow 2 px around it.
  const auto ringed = [&](std::uint64_t number) {
    const auto row = t.w().find("channel-row", number);
    if (!row) return false;
    for (const ui::Primitive& p : t.w().display_list().primitives) {
      const auto* shadow = std::get_if<ui::ShadowPrim>(&p);
      if (shadow && shadow->bounds.origin.y == row->bounds.origin.y - 2 &&
          shadow->bounds.size.height == row->bounds.size.height + 4)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(ringed(2));
  EXPECT_FALSE(ringed(3));
  EXPECT_TRUE(t.w().key_down("right"));
  t.settle();
  EXPECT_TRUE(t.read().client.servers[0].expanded.at(2));
  EXPECT_TRUE(t.w().key_down("right"));
  t.settle();
  EXPECT_EQ(t.read().shell.sidebar_focus, (SidebarFocus{0, 0, 3}));
  EXPECT_EQ(focused_row(), 3u);

  // Chess folds away with Games: the tree is reached at the selected row again.
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].expanded[2] = false; });
  t.settle();
  EXPECT_EQ(tab_to_tree(), 2u);
}

// The tree server "s" on Lobby, where the own user "me" (5) may move ann (7) between Root, Lobby
// and Games.
void movable_ann(state::Desktop& d) {
  client::client::ServerEntry e = testing::tree_server("s");
  e.own_session = 5;
  testing::add_user(e, 5, "me", 1);
  testing::add_user(e, 7, "ann", 1);
  e.channel_permissions = {{0, client::chat::kMovePermission},
                           {1, client::chat::kMovePermission},
                           {2, client::chat::kMovePermission}};
  d.client.servers.push_back(std::move(e));
  d.client.selected_server = "s";
  d.client.selected_conversation = 1;
}

// Opens ann's menu and chooses "Move to channel…", which starts a move by the keys.
bool start_keyboard_move(TestDesktop& t) {
  t.update([](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    if (!d.sidebar_focus_handle.valid()) d.sidebar_focus_handle = cx.focus_handle();
    menus::open_target_menu(d, 0, 2, 7, {40, 40}, cx);
  });
  t.settle();
  const std::uint64_t menu = menus::open_surfaces(t.h().app()).menu->id;
  const bool chosen = t.w().click(fmt::format("menu-item:{}:move-to-channel", menu));
  t.settle();
  return chosen;
}

// A user dragged from their row and released over another channel's row is moved there: the
// tree takes the drop (here the test has no connection, so the move is refused with its reason).
TEST(ChannelRows, AUserDraggedOntoAChannelRowIsMovedThere) {
  TestDesktop t({1280, 820}, {}, movable_ann);
  t.settle();
  const auto ann = t.w().find("user-row", 7);
  const auto games = t.w().find("channel-row", 2);
  ASSERT_TRUE(ann && games);
  const ui::Point from = ann->bounds.center();
  const ui::Point to = games->bounds.center();
  t.w().mouse_down(from);
  for (int step = 1; step <= 4; ++step) {
    t.w().mouse_move({from.x, from.y + (to.y - from.y) * step / 4}, true);
    t.settle();
  }
  ASSERT_TRUE(t.read().user_drag);
  EXPECT_TRUE(t.read().user_drag->has_target);
  EXPECT_EQ(t.read().user_drag->target_channel, 2u);
  t.w().mouse_up(to);
  t.settle();
  EXPECT_FALSE(t.read().user_drag);
  EXPECT_EQ(t.read().client.servers[0].status,
            "Connection is busy or has ended; reconnect to try again.");
}

// "Move to channel…" in the user menu hands the keys to the user's row: Down chooses the next
// channel and Enter moves (refused here, with no connection, which shows that it was sent).
TEST(ChannelRows, MoveToChannelFromTheMenuIsChosenAndConfirmedByKeys) {
  TestDesktop t({1280, 820}, {}, movable_ann);
  ASSERT_TRUE(start_keyboard_move(t));
  ASSERT_TRUE(t.read().user_drag);
  EXPECT_TRUE(t.w().key_down("down"));
  t.settle();
  ASSERT_TRUE(t.read().user_drag);
  EXPECT_TRUE(t.read().user_drag->has_target);
  EXPECT_EQ(t.read().user_drag->target_channel, 2u);
  t.w().key_down("enter");
  t.settle();
  EXPECT_FALSE(t.read().user_drag);
  EXPECT_EQ(t.read().client.servers[0].status,
            "Connection is busy or has ended; reconnect to try again.");
}

// In a tree taller than the list, the channel the keys choose for a move is scrolled into view.
TEST(ChannelRows, TheChannelAKeyboardMoveChoosesIsScrolledIntoView) {
  TestDesktop t({1280, 600}, {}, [](state::Desktop& d) {
    movable_ann(d);
    client::client::ServerEntry& e = d.client.servers[0];
    for (std::uint32_t id = 5; id < 45; ++id) {
      testing::add_channel(e, id, 0, fmt::format("Room {}", id));
      e.channel_permissions[id] = client::chat::kMovePermission;
    }
  });
  ASSERT_TRUE(start_keyboard_move(t));
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(t.w().key_down("down"));
    t.settle();
  }
  ASSERT_TRUE(t.read().user_drag);
  ASSERT_TRUE(t.read().user_drag->has_target);
  const auto chosen_shown = [&] {
    const auto list = t.w().find("channel-tree:s");
    const auto row = t.w().find("channel-row", t.read().user_drag->target_channel);
    return list && row && row->bounds.top() >= list->bounds.top() &&
           row->bounds.bottom() <= list->bounds.bottom();
  };
  EXPECT_GT(t.read().user_drag->target_channel, 20u);
  EXPECT_TRUE(chosen_shown());
  // And back up again, past channels chosen before.
  for (int i = 0; i < 28; ++i) {
    ASSERT_TRUE(t.w().key_down("up"));
    t.settle();
  }
  EXPECT_LT(t.read().user_drag->target_channel, 10u);
  EXPECT_TRUE(chosen_shown());
}

TEST(ChannelRows, ListenersResolveTheirServerAgainByKeyAndGeneration) {
  client::client::Client c;
  c.servers.push_back(testing::tree_server("a"));
  c.servers.push_back(testing::tree_server("s"));
  c.servers[1].generation = 4;
  EXPECT_EQ(resolve_server(c, {"s", 4}), 1u);
  EXPECT_FALSE(resolve_server(c, {"s", 5}));  // reconnected since the frame
  EXPECT_FALSE(resolve_server(c, {"gone", 4}));

  TestDesktop t({1280, 820}, {}, setup);
  t.settle();
  t.update([&](state::Desktop& d, auto&) {
    d.client.servers.clear();
    tree_arrow_navigation(d, 0, 0, 1, true, t.window());
  });
  t.settle();
  EXPECT_TRUE(t.w().find("welcome"));
}

}  // namespace
}  // namespace marvek::desktop::view

namespace marvek::desktop::view {
namespace {

// While a move has a chosen target, the real sidebar draws the moved user in the target channel,
// until the root view ends the move.
TEST(ChannelRows, TheSidebarDrawsTheMovedUserInTheTargetChannel) {
  TestDesktop t({1280, 820}, {}, [](state::Desktop& d) {
    setup(d);
    auto& e = d.client.servers[0];
    e.connection = client::client::ServerEntry::Connection::Connected;
    testing::add_user(e, 9, "cy", 1);
  });
  t.settle();
  ASSERT_TRUE(t.w().find("user-row", 9));
  // Without a move cy stands under Lobby.
  EXPECT_GT(t.w().find("user-row", 9)->bounds.top(), t.w().find("channel-row", 1)->bounds.top());

  t.update([](state::Desktop& d, ui::Context<state::Desktop>&) {
    const auto& e = d.client.servers[0];
    moves::UserDrag drag;
    drag.origin = moves::UserOrigin{e.id, e.generation, e.own_session, 9, e.users.at(9).stamp, {}};
    drag.server_id = e.id;
    drag.session = 9;
    drag.source_channel = 1;
    drag.target_channel = 0;
    drag.has_target = true;
    d.user_drag = std::move(drag);
  });
  t.settle();
  ASSERT_TRUE(t.read().user_drag);
  ASSERT_TRUE(t.w().find("user-row", 9));
  // Previewed under Root: above Lobby's row, below Root's.
  EXPECT_LT(t.w().find("user-row", 9)->bounds.top(), t.w().find("channel-row", 1)->bounds.top());
  EXPECT_GT(t.w().find("user-row", 9)->bounds.top(), t.w().find("channel-row", 0)->bounds.top());
}

}  // namespace
}  // namespace marvek::desktop::view
