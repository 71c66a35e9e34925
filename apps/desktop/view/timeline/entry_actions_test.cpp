// Assistive technology on the message list: the anchored entry is marked focused, and an
// entry's focus and scroll-into-view actions reach the timeline through the Desktop.

#include <gtest/gtest.h>

#include "view/root/test_desktop.hpp"
#include "view/timeline/timeline_entry_element.hpp"

namespace marvek::desktop::view {
namespace {

std::optional<std::uint64_t> marked_message(testing::TestDesktop& t) {
  for (const ui::InspectedElement& e : t.window().inspected()) {
    if (e.id.name() == "entry-message" && e.states.focus_mark) return e.id.number();
  }
  return std::nullopt;
}

// Three messages of ann's, 100 to 102, in the selected conversation.
void open_three_messages(testing::TestDesktop& t) {
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry s = testing::server("s");
    for (std::uint64_t i = 0; i < 3; ++i) {
      client::timeline::MessageRow row;
      row.author = "ann";
      row.local_id = 100 + i;
      row.timestamp = static_cast<std::int64_t>(i) * 1000;
      row.text = "hi";
      s.conversations[0].rows.push_back(row);
    }
    d.client.servers.push_back(std::move(s));
    d.client.selected_server = "s";
    d.client.selected_conversation = 0;
  });
  t.settle();
}

TEST(TimelineEntryActions, TheAnchorIsMarkedAndTheActionsMoveTargetAnchorAndFocus) {
  testing::TestDesktop t;
  open_three_messages(t);
  // Following the latest message, the newest entry is the anchor.
  EXPECT_EQ(marked_message(t), 102u);
  ASSERT_TRUE(t.w().find("entry-message", 100));
  EXPECT_EQ(t.w().find("entry-message", 100)->role, ui::Role::ListItem);

  // Asked of the last frame directly: the next frame reaches the target and clears it.
  const auto& inspected = t.window().inspected();
  std::size_t index = inspected.size();
  for (std::size_t i = 0; i < inspected.size(); ++i) {
    if (inspected[i].id.name() == "entry-message" && inspected[i].id.number() == 101u) index = i;
  }
  ASSERT_TRUE(t.window().perform_accessible_action(index, ui::AccessibleAction::ScrollIntoView));
  const TimelineState& timeline = *t.read().conversation_pane.timeline;
  EXPECT_EQ(timeline.target.kind, TimelineTarget::Kind::Key);
  EXPECT_EQ(timeline.target.key.value, 101u);
  EXPECT_FALSE(timeline.explicit_anchor);
  EXPECT_FALSE(t.read().conversation_pane.follow_latest);

  ASSERT_TRUE(t.w().accessible_action("entry-message", ui::AccessibleAction::Focus, 100));
  t.settle();
  ASSERT_TRUE(t.read().conversation_pane.timeline->explicit_anchor);
  EXPECT_EQ(t.read().conversation_pane.timeline->explicit_anchor->value, 100u);
  EXPECT_EQ(t.window().focused(), t.read().timeline_focus.id());
  EXPECT_EQ(marked_message(t), 100u);
}

// A press on an entry makes it the list's current one, where the keys then act and go on from,
// without scrolling; the press still reaches what lies under the pointer.
TEST(TimelineEntryActions, APressMakesTheEntryTheListsCurrent) {
  testing::TestDesktop t;
  open_three_messages(t);
  t.window().focus(t.read().timeline_focus);
  t.settle();
  EXPECT_EQ(marked_message(t), 102u);
  const float offset = t.read().timeline_scroll.offset().y;
  ASSERT_TRUE(t.w().click("entry-message", 100));
  t.settle();
  ASSERT_TRUE(t.read().conversation_pane.timeline->explicit_anchor);
  EXPECT_EQ(t.read().conversation_pane.timeline->explicit_anchor->value, 100u);
  EXPECT_EQ(marked_message(t), 100u);
  EXPECT_EQ(t.read().timeline_scroll.offset().y, offset);
  EXPECT_TRUE(t.read().timeline_focus.is_focused(t.window()));
  ASSERT_TRUE(t.w().key_down("down"));
  t.settle();
  EXPECT_EQ(marked_message(t), 101u);
}

// The Menu key and Shift+F10 open the current message's menu inside its row, as a right press
// does at the pointer; Escape then hands the keys back to the list.
TEST(TimelineEntryActions, TheMenuKeyOpensTheCurrentMessagesMenu) {
  for (const std::string_view key : {"menu", "shift-f10"}) {
    testing::TestDesktop t;
    open_three_messages(t);
    t.window().focus(t.read().timeline_focus);
    t.settle();
    ASSERT_TRUE(t.w().click("entry-message", 101));
    t.settle();
    EXPECT_TRUE(t.w().key_down(key)) << key;
    t.settle();
    ASSERT_TRUE(t.read().messages.menu_context) << key;
    EXPECT_EQ(t.read().messages.menu_context->message_id, 101u);
    ASSERT_TRUE(t.read().messages.menu);
    const ui::Bounds row = t.w().find("entry-message", 101)->bounds;
    EXPECT_TRUE(row.contains(t.read().messages.menu->position)) << key;
    ASSERT_TRUE(t.w().find("context-menu-focus"));
    EXPECT_TRUE(t.w().key_down("escape"));
    t.settle();
    EXPECT_TRUE(t.read().timeline_focus.is_focused(t.window())) << key;
  }
}

// A peer's old rows keep naming the peer after a rename, even when someone else took the old name;
// elsewhere the author is the user of the row's name.
TEST(TimelineEntryAuthor, RowsWithOnePersonAreTheirsWhateverNameTheyCarry) {
  client::client::ServerEntry s = testing::server("s");
  client::client::UserRecord carol;
  carol.session = 7;
  carol.name = "alice";  // took the peer's old name
  s.users[7] = carol;
  client::client::UserRecord me;
  me.session = 1;
  me.name = "me";
  s.users[1] = me;
  client::client::ConversationRecord direct;
  direct.target = client::client::ConversationTarget::user(9);
  client::client::UserRecord alice;
  alice.session = 9;
  alice.name = "alice2";
  direct.peer = alice;
  client::timeline::MessageRow theirs;
  theirs.author = "alice";
  client::timeline::MessageRow mine;
  mine.author = "me";
  mine.own = true;
  const client::client::UserRecord* author = message_author(s, direct, theirs);
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(author->session, 9u);
  author = message_author(s, direct, mine);
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(author->session, 1u);
  // In a channel the row's name finds its user.
  author = message_author(s, s.conversations[0], theirs);
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(author->session, 7u);
}

}  // namespace
}  // namespace marvek::desktop::view
