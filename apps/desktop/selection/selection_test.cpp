/*
 * Exercises conversation switching and the unread badges on a desktop built by DesktopFixture.
 * Each fixture test adds servers, channels and users, performs its actions inside run(), which
 * hands over the desktop and its context, and then checks the composer, the client model or the
 * commands sent. Rows are numbered in the order of the add() calls, so the first server added is
 * row 0. The badge texts need no desktop and are checked from a plain table.
 */
#include "selection/selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selection/desktop_fixture.hpp"
#include "selection/unread.hpp"

namespace marvek::desktop {
namespace {

namespace cmd = session::connection::command;
using testing::DesktopFixture;

class Selection : public DesktopFixture {};

TEST_F(Selection, SwitchingAwayAndBackRestoresEachDraftByteForByte) {
  add("a");
  add("b");
  channel(client().servers[0], 5, 0, "Five");
  run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
  std::string b_draft;
  // Trimming would spoil the first draft's spaces and line break; the empty second one shows that
  // a cleared composer does not bring the older draft back.
  for (const std::string& draft : {std::string("  keep my spaces \n"), std::string()}) {
    type_in_composer(draft);
    run([](auto& d, auto& cx) { state::select_server_row(d, 1, cx); });
    // The first round expects an empty composer, since b has no draft yet; the second expects
    // "other ", typed there in the first.
    EXPECT_EQ(composer_text(), b_draft);
    b_draft += "other ";
    type_in_composer(b_draft);
    run([](auto& d, auto& cx) { state::select_server_row(d, 0, cx); });
    EXPECT_EQ(composer_text(), draft);
    EXPECT_EQ(client().selected_server, "a");
  }
  // Within one server, and while editing: the pre-edit draft is kept, not the edited message.
  type_in_composer("before the edit");
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 5, cx); });
  // Only replaced_draft is set, the first member; the composer text typed next plays the edited
  // message, which must not be stored.
  run([](auto& d, auto&) { d.editing = selection::EditingDraft{"draft of five"}; });
  type_in_composer("the message being edited");
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 0, cx); });
  EXPECT_EQ(composer_text(), "before the edit");
  // Leaving the conversation ends the edit, so its text cannot be taken for an edit in the one
  // opened.
  EXPECT_FALSE(desktop().editing);
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 5, cx); });
  EXPECT_EQ(composer_text(), "draft of five");
  // The conversation opened last stands first among the recent ones.
  EXPECT_EQ(desktop().finder_recent.front(), (client::finder::RecentEntry{"a", 5}));
}

TEST_F(Selection, ReselectingKeepsTheSidebarStateAndAGoneConversationFallsBackToZero) {
  add("a");
  add("b");
  channel(client().servers[0], 5, 0, "Five");
  run([](auto& d, auto& cx) {
    state::select_server_row(d, 0, cx);
    state::open_conversation(d, 0, 5, cx);
    // Any offset other than zero would do: it has to survive selecting the same server and be gone
    // after a change of server.
    d.sidebar_list_state.set_offset({0, -40});
    state::select_server_row(d, 0, cx);
  });
  EXPECT_EQ(desktop().sidebar_list_state.offset().y, -40);
  EXPECT_EQ(client().selected_conversation, 5);

  run([](auto& d, auto& cx) {
    state::select_server_row(d, 1, cx);
    // The remembered id is still 5 at this point, so the return to row 0 depends on the check that
    // the conversation exists.
    d.client.servers[0].conversations.pop_back();  // channel 5 went away
    state::select_server_row(d, 0, cx);
  });
  EXPECT_EQ(desktop().sidebar_list_state.offset().y, 0);
  EXPECT_EQ(client().selected_conversation, 0);
  run([](auto& d, auto& cx) { state::select_server_row(d, 7, cx); });  // outside the list
  EXPECT_EQ(client().selected_server, "a");
}

TEST_F(Selection, AUserConversationChecksIdentityAndOnlyAnEndToEndServerGetsTheCommand) {
  auto& plain = add("plain");
  plain.users[2] = testing::user(2, "ann");
  // The registered ids 42 and 43 differ from the sessions 2 and 3, so a mix-up of the two would
  // show in the account checked below.
  plain.users[2].registered_id = 42;
  auto& e2e = add("e2e");
  e2e.e2ee = true;
  e2e.users[3] = testing::user(3, "bob");
  e2e.users[3].registered_id = 43;

  run([](auto& d, auto& cx) {
    state::open_user_conversation(d, 0, 1, cx);  // oneself: nothing
    state::open_user_conversation(d, 0, 2, cx);
    state::open_user_conversation(d, 1, 3, cx);
  });
  // Both servers ask for the identity check, with or without end-to-end support, while the user's
  // own session asks for none.
  EXPECT_THAT(identity_checks_,
              ::testing::ElementsAre(IdentityCheck{0, 2, true}, IdentityCheck{1, 3, true}));
  ASSERT_TRUE(taken_reach<cmd::EndToEndRequest>(1));
  const auto sent = taken<cmd::EndToEndRequest>();
  // Exactly one: Ann is registered too, but her server does not have e2ee set.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "e2e");
  EXPECT_EQ(sent[0].second.request.account, 43u);
  // The local direct conversation with Bob is open.
  const auto* open = client().servers[1].find_conversation(client().selected_conversation);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->target.kind, client::client::ConversationTarget::Kind::User);
}

TEST_F(Selection, ConnectingTheSelectionJoinsAChannelButNeverADirectConversation) {
  auto& e = add("a");
  channel(e, 5, 0, "Five");
  e.users[2] = testing::user(2, "ann");
  // The direct conversation is tried first, so a join wrongly sent for it would be counted with
  // the channel's.
  run([](auto& d, auto& cx) {
    state::open_user_conversation(d, 0, 2, cx);
    state::connect_selected_conversation(d);
    state::open_conversation(d, 0, 5, cx);
    state::connect_selected_conversation(d);
  });
  ASSERT_TRUE(taken_reach<cmd::JoinChannel>(1));
  const auto joins = taken<cmd::JoinChannel>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].second.channel, 5u);
  // Server row 0 and list index 1: the result is a position and not the conversation's id, 5.
  EXPECT_EQ(state::locate_selected_conversation(desktop()),
            (std::pair<std::size_t, std::size_t>{0, 1}));
}

TEST_F(Selection, ConnectingTheChannelTheUserIsInSendsNothingAndKeepsTheVoiceList) {
  auto& e = add("a");
  channel(e, 5, 0, "Five");
  // Puts the user's own session in channel 5, the one about to be connected.
  e.users[1] = testing::user(1, "me", 5);
  add("b");
  client().voice_list = {"b"};
  run([](auto& d, auto& cx) {
    state::open_conversation(d, 0, 5, cx);
    state::connect_selected_conversation(d);  // already there
  });
  // Looks at the model as well as the commands: b would lose its place in the voice list if the
  // join had been started.
  EXPECT_EQ(client().voice_list, (std::vector<std::string>{"b"}));
  // Another channel is still joined; a join sent for the first would be taken before it.
  run([](auto& d, auto& cx) {
    state::open_conversation(d, 0, 0, cx);
    state::connect_selected_conversation(d);
  });
  ASSERT_TRUE(taken_reach<cmd::JoinChannel>(1));
  const auto joins = taken<cmd::JoinChannel>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].second.channel, 0u);
}

TEST_F(Selection, OpeningAConversationPutsAnOpenSearchAndTheTextSelectionAside) {
  add("a");
  channel(client().servers[0], 5, 0, "Five");
  run([](auto& d, auto& cx) {
    state::select_server_row(d, 0, cx);
    d.search = search::SearchState{};
    d.messages.selection = view::TimelineTextSelection{};
    state::open_conversation(d, 0, 99, cx);  // no such conversation: the search stays
  });
  ASSERT_TRUE(desktop().search);
  // The unknown id 99 is refused before show_conversation marks the search or drops the text
  // selection.
  EXPECT_FALSE(desktop().search->hit_opened);
  EXPECT_TRUE(desktop().messages.selection);
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 5, cx); });
  ASSERT_TRUE(desktop().search);
  // The search is only marked, not removed, so its state is still there.
  EXPECT_TRUE(desktop().search->hit_opened);
  // The selection named the last conversation's messages: drawn or copied here it would take
  // this one's.
  EXPECT_FALSE(desktop().messages.selection);
}

TEST(UnreadBadges, TextsIdsAndLabels) {
  using unread::BadgeKind;
  using unread::Direction;
  struct Row {
    BadgeKind kind;
    Direction direction;
    std::uint64_t count;
    bool mentions;
    const char *id, *text, *label;
  };
  // The counts lie on both sides of the cap: 99 is written out, 100 becomes "99+" in the text, and
  // the label keeps the full number.
  const Row rows[] = {
      {BadgeKind::Servers, Direction::Above, 99, false, "unread-servers-above", "↑ 99",
       "Unread servers above: 99 messages"},
      {BadgeKind::Channels, Direction::Below, 100, true, "unread-channels-below", "↓ 99+ unread",
       "Unread channels below: 100 messages, including mentions"},
  };
  for (const Row& r : rows) {
    const auto parts = unread::jump_badge_parts(r.kind, r.direction,
                                                unread::UnreadMark{"s", 0, 0, r.count, r.mentions});
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->id, r.id);
    EXPECT_EQ(parts->text, r.text);
    EXPECT_EQ(parts->label, r.label);
    EXPECT_EQ(parts->mentions, r.mentions);
  }
  // Without a mark there is no badge.
  EXPECT_FALSE(unread::jump_badge_parts(BadgeKind::Servers, Direction::Above, std::nullopt));
}

TEST_F(Selection, AJumpUnfoldsEveryAncestorAndScrollsToTheRow) {
  add("a");
  auto& e = add("b", testing::Connection::Connecting);  // no users: the rows are the channels
  channel(e, 1, 0, "One");
  channel(e, 2, 1, "Two");
  channel(e, 3, 2, "Three");
  // One and Two start folded, so Three can only be reached if the jump unfolds both.
  e.expanded = {{0, true}, {1, false}, {2, false}};
  run([](auto& d, auto& cx) {
    state::select_server_row(d, 0, cx);
    // Server a is selected and server_selected is false, so the jump must also change the server
    // and scroll the rail.
    unread::jump_to_unread(d, false, 1, unread::UnreadMark{"b", 3, 1, 4, false}, cx);
  });
  EXPECT_EQ(client().servers[1].expanded.at(1), true);
  EXPECT_EQ(client().servers[1].expanded.at(2), true);
  EXPECT_EQ(client().selected_server, "b");
  EXPECT_EQ(client().selected_conversation, 3);
  // Rows: root, One, Two, Three.
  EXPECT_EQ(desktop().sidebar_list_state.state().to_item, std::optional<std::size_t>{4});
  // The rail goes to the position passed in, unchanged, while the sidebar's row is worked out from
  // the tree.
  EXPECT_EQ(desktop().rail_list_state.state().to_item, std::optional<std::size_t>{1});

  // A direct conversation after the tree: tree rows + 3 + the direct ones before it.
  e.users[7] = testing::user(7, "ann");
  e.users[8] = testing::user(8, "bob");
  run([](auto& d, auto& cx) {
    state::open_user_conversation(d, 1, 7, cx);
    state::open_user_conversation(d, 1, 8, cx);
  });
  const std::int32_t bob = client().selected_conversation;
  // Counted from the tree again, since two users have joined since the rows were listed above.
  const std::size_t tree_rows = client::tree::build_channel_tree(client().servers[1]).size();
  // Bob's is the second direct conversation, so one comes before it.
  EXPECT_EQ(unread::sidebar_row_of(client().servers[1], bob), tree_rows + 3 + 1);

  // A mark of a removed server does nothing.
  run([](auto& d, auto& cx) {
    unread::jump_to_unread(d, false, 0, unread::UnreadMark{"gone", 0, 0, 1, false}, cx);
  });
  EXPECT_EQ(client().selected_conversation, bob);
}

}  // namespace
}  // namespace marvek::desktop
