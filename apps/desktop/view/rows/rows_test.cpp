/*
 * Tests the sidebar's rows at two levels: small functions for texts, indents and opacity are
 * called directly, and the Rows fixture draws a real sidebar in a test host and sends it mouse and
 * key events. Tests often write into the client state directly and then draw, so that the host's
 * elements match it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/chat/checks.hpp"
#include "moves/user_move.hpp"
#include "selection/selection.hpp"
#include "view/drag/drag_fixture.hpp"
#include "view/rows/badge.hpp"
#include "view/rows/direct_rows.hpp"
#include "view/rows/user_row.hpp"

namespace marvek::desktop::view {
namespace {

using client::chat::kMovePermission;
using client::client::UserRecord;
using desktop::testing::RowsFixture;

TEST(UnreadBadge, CountsAndLabels) {
  // The cases sit on both sides of each change in width: 9 to 10, and 99 to 100, where the text
  // stops counting.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "1"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "99+"}, {999, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(unread_badge_text(count), text);
  EXPECT_EQ(unread::badge_label(1), "1 unread message");
  EXPECT_EQ(unread::badge_label(2), "2 unread messages");
  // Attention does not bring up a badge when the count is zero.
  EXPECT_FALSE(unread::badge_element(0, 0, true));
}

TEST(DirectRows, EveryLeadingAtPrefixGoes) {
  EXPECT_EQ(direct_row_name("@ @ bob"), "bob");
  // A title made up of prefixes alone ends up empty.
  EXPECT_EQ(direct_row_name("@ @ "), "");
  EXPECT_EQ(direct_row_name("bob @ x"), "bob @ x");
}

TEST(UserRows, IndentGrowsWithDepthUpTo190) {
  // The cases fit 50 plus 14 for each level past the first: depth 2 gives 64, and depth 11 gives
  // 50 + 10 * 14 = 190, where the limit is reached. Depth 0 counts as 1.
  const std::vector<std::pair<std::uint32_t, float>> cases = {{0, 50},   {1, 50},   {2, 64},
                                                              {11, 190}, {12, 190}, {40, 190}};
  for (const auto& [depth, px] : cases) EXPECT_FLOAT_EQ(user_row_indent(depth), px) << depth;
}

// The own user "me" (1) and Ann (2) in channel 1 of a server with channels 1 and 2; the own
// user may move people between them.
class Rows : public RowsFixture {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, as the helpers below work on what it creates.
    RowsFixture::SetUp();
    auto& e = add(uid('1'));
    channel(e, 1, 0, "Lobby");
    channel(e, 2, 0, "Games");
    e.users[1].channel = 1;
    e.users[2] = desktop::testing::user(2, "ann", 1);
    // Friends and nicknames are looked up by this hash, so tests that use them rely on it being
    // set.
    e.users[2].hash = "ann-hash";
    e.expanded = {{0, true}};
    e.channel_permissions = {{0, kMovePermission}, {1, kMovePermission}, {2, kMovePermission}};
    // Selected last, through the program's own function, when the server already has its channels
    // and users.
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  }
  // Looked up anew at each call, so no reference is kept across changes to the server list.
  UserRecord& ann() { return client().servers[0].users[2]; }
  std::string label() { return user_row_label(desktop(), client().servers[0], ann()); }
};

TEST_F(Rows, LabelReadsNameAndFlags) {
  struct Case {
    const char* name;
    std::function<void(UserRecord&)> change;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"plain", [](UserRecord&) {}, "ann"},
      {"self-muted", [](UserRecord& u) { u.self_muted = true; }, "ann, muted"},
      {"suppressed and muted",
       [](UserRecord& u) {
         u.suppressed = true;
         u.muted = true;
       },
       "ann, can't speak here"},
      {"deafened", [](UserRecord& u) { u.self_deafened = true; }, "ann, deafened"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh record, so a flag set by one does not reach the next. The hash
    // has to be set again, because the new record replaces the old one.
    ann() = desktop::testing::user(2, "ann", 1);
    ann().hash = "ann-hash";
    c.change(ann());
    EXPECT_EQ(label(), c.label) << c.name;
  }
  ann() = desktop::testing::user(2, "ann", 1);
  ann().hash = "ann-hash";
  // Session 2 is Ann's; the mark adds "talking", which comes after "friend" in the label.
  client().servers[0].marked_sessions = {2};
  desktop().settings.friends["ann-hash"] = "ann";
  EXPECT_EQ(label(), "ann, friend, talking");
  EXPECT_EQ(friend_text(desktop(), ann()), "Friend");
  // The stored value is the name the friend was added under. It is mentioned only when it differs
  // from the present name.
  desktop().settings.friends["ann-hash"] = "annie";
  EXPECT_EQ(friend_text(desktop(), ann()), "Friend, added as annie");
}

TEST_F(Rows, SuppressedShowsOnlyTheLockAndNicknamesShowFirst) {
  ann().suppressed = true;
  ann().muted = true;
  desktop().settings.nicknames["ann-hash"] = "Nan";
  // The record and settings were changed directly, so a draw is needed before the elements show
  // it.
  host().draw();
  EXPECT_TRUE(host().find("cant-speak", 2));
  EXPECT_EQ(host().text("user-name", 2), "Nan");
  // The row shows the nickname alone, while the label adds the real name in brackets. Being
  // suppressed takes the place of "muted", although both flags are set.
  EXPECT_EQ(host().find("user-row", 2)->label, "Nan (ann), can't speak here");
}

TEST_F(Rows, OwnRowUsesItsColourAndCannotBeDragged) {
  EXPECT_TRUE(user_row_flags(desktop(), client().servers[0], client().servers[0].users[1]).self);
  const auto own = host().find("user-row", 1);
  ASSERT_TRUE(own);
  // A point inside the row, clear of its edges; the pointer then travels 40 down with the button
  // held.
  const ui::Point p{own->bounds.origin.x + 100, own->bounds.origin.y + 15};
  host().mouse_down(p);
  host().mouse_move({p.x, p.y + 40}, true);
  host().mouse_up({p.x, p.y + 40});
  // Both the Desktop's own record of a drag and the window's are checked, as either could be
  // started without the other.
  EXPECT_FALSE(desktop().user_drag);
  EXPECT_FALSE(host().window().has_active_drag());
}

TEST_F(Rows, KeyboardMoveChoosesWithArrowsAndEnterMovesWithoutOpening) {
  ASSERT_TRUE(moves::begin_user_drag(desktop(), 0, 2, false));
  // No target is chosen yet, so the label explains the arrow keys and not Enter.
  EXPECT_EQ(host().find("user-row", 2)->label, "Move ann: Up or Down chooses a channel");
  host().draw();
  // Keys go to the focused element, so the sidebar must hold the focus before the first arrow.
  desktop().sidebar_focus_handle.focus(host().window());
  ASSERT_TRUE(host().key_down("down"));
  // Ann is already in channel 1, and the first Down gives 2.
  EXPECT_EQ(desktop().user_drag->target_channel, 2u);
  EXPECT_EQ(host().find("user-row", 2)->label, "Move ann to Games: Enter moves, Escape cancels");
  ASSERT_TRUE(host().key_down("up"));
  // Up from the first choice clears the target instead of choosing Ann's present channel.
  EXPECT_FALSE(desktop().user_drag->has_target);
  ASSERT_TRUE(host().key_down("down"));
  // Gives the selection a known value, so the check after Enter can tell whether a conversation
  // was opened.
  run([](auto& d, auto&) { d.client.selected_conversation = 0; });
  ASSERT_TRUE(host().key_down("enter"));
  // Fatal, since the command is read from position 0 below.
  ASSERT_TRUE(taken_reach<session::connection::command::UserAction>(1));
  const auto moved = taken<session::connection::command::UserAction>();
  const auto* move = std::get_if<session::connection::user_action::Move>(&moved[0].second.kind);
  // get_if gives null when the action is of another kind, so this has to stand before the
  // dereference.
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->channel, 2u);
  EXPECT_EQ(client().selected_conversation, 0);  // the same Enter opened nothing
  EXPECT_FALSE(desktop().move_upkeep.keyboard_drop);
  // Once the move has been sent the row is at 0.7; while a target is still being chosen it is at
  // 0.4, as the next test shows.
  EXPECT_FLOAT_EQ(user_row_opacity(desktop(), client().servers[0], 2), 0.7f);
}

TEST_F(Rows, MoveLabelNamesATargetWithoutConversationByItsId) {
  ASSERT_TRUE(moves::begin_user_drag(desktop(), 0, 2, false));
  // The target is written directly because the server has no channel 9 for the arrows to reach.
  desktop().user_drag->has_target = true;
  desktop().user_drag->target_channel = 9;
  EXPECT_EQ(label(), "Move ann to channel 9: Enter moves, Escape cancels");
  EXPECT_FLOAT_EQ(user_row_opacity(desktop(), client().servers[0], 2), 0.4f);
}

TEST_F(Rows, DirectRowsListOnlyDirectConversations) {
  auto& e = client().servers[0];
  client::client::ConversationRecord c;
  c.id = 40;
  c.target = client::client::ConversationTarget::user(2);
  c.title = "@ @ ann";
  c.unread = 1;
  e.conversations.push_back(c);
  host().draw();
  // The server's channel conversations are in the same list, so a count of one shows that they are
  // left out.
  EXPECT_EQ(host().find_all("direct-row").size(), 1u);
  const auto row = host().find("direct-row", 40);
  ASSERT_TRUE(row);
  // The label keeps the full title; only the visible name loses its prefixes.
  EXPECT_EQ(row->label, "@ @ ann");
  EXPECT_EQ(host().find("unread", 40)->label, "1 unread message");
  ASSERT_TRUE(host().click("direct-row", 40));
  // The click went through the handler's lookup by server id and selected the conversation's id,
  // not its position.
  EXPECT_EQ(client().selected_conversation, 40);
}

}  // namespace
}  // namespace marvek::desktop::view
