/*
 * Checks the finder's selection and status text on a bare Finder, and its opening and joining,
 * with the voice place, on a Desktop with connected servers. The fixture fills the rows by hand,
 * so no search runs. A result closes the finder, which is why tests that open several results
 * build it anew each time. Joins are judged by the commands the connection received, opens by the
 * client's selected conversation.
 */
#include "handlers/finder_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "selection/desktop_fixture.hpp"
#include "session/connection/commands.hpp"
#include "ui/kit/kit.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::handlers {
namespace {

namespace cmd = session::connection::command;
using testing::DesktopFixture;
namespace model = client::client;

// Sets just the fields the handlers read; a row is a channel unless told otherwise.
client::finder::FinderItem item(std::string server, std::int32_t id, std::string title,
                                std::uint32_t kind = client::finder::kChannelItem) {
  client::finder::FinderItem i;
  i.server_id = std::move(server);
  i.item_id = id;
  i.title = std::move(title);
  i.item_kind = kind;
  return i;
}

ui::KeyDownEvent press(std::string name) {
  ui::KeyDownEvent event;
  event.keystroke.key = std::move(name);
  return event;
}

// Covers steps from a closed finder, an empty one, no selection, the middle and both ends.
TEST(FinderSelection, PagesSaturateAtBothEnds) {
  std::optional<Finder> finder;
  move_selection(finder, 1);  // closed: nothing
  finder.emplace();
  move_selection(finder, 1);  // no rows: nothing
  EXPECT_FALSE(finder->selected);
  for (int i = 0; i < 20; ++i) finder->rows.push_back(item("s", i, "row"));
  // The low half of the key is the item id, and the rows are numbered from 0, so the masked value
  // is the index of the selected row.
  const auto selected = [&] { return finder->selected->second & 0xffffffffu; };
  struct Case {
    std::optional<std::int32_t> from;  // none: no selection
    std::int64_t step;
    std::uint64_t to;
  } cases[] = {
      {std::nullopt, kFinderPage, 8}, {0, -kFinderPage, 0}, {15, kFinderPage, 19},
      {std::nullopt, -1, 0},          {10, -1, 9},          {19, 1, 19},
  };
  for (const Case& c : cases) {
    finder->selected.reset();
    if (c.from) finder->selected = finder_key(finder->rows[static_cast<std::size_t>(*c.from)]);
    move_selection(finder, c.step);
    EXPECT_EQ(selected(), c.to) << c.step;
    // The list must scroll to the row that was reached, not to the one the step asked for.
    EXPECT_EQ(finder->list_scroll.state().to_item, c.to);
  }
  // A list shorter than a page: 0 plus 8 is cut to the last index, 2.
  finder->rows.resize(3);
  finder->selected.reset();
  move_selection(finder, kFinderPage);
  EXPECT_EQ(selected(), 2u);
}

// The calls build on each other, since each is compared with the text the one before it stored;
// reordering them changes which ones return nothing.
TEST(FinderStatus, TextsAreHandedOverOnlyWhenTheyChange) {
  Finder finder;
  EXPECT_EQ(finder_status_update(finder), "Find a channel or person");
  EXPECT_EQ(finder_status_update(finder), std::nullopt);
  // The spaces around the letters do not make the query blank, so the text reports a search
  // without results.
  finder.query = "  zz ";
  EXPECT_EQ(finder_status_update(finder), "Find a channel or person: no results");
  finder.rows = {item("s", 4, "Games")};
  EXPECT_EQ(finder_status_update(finder),
            "Find a channel or person: 1 result, Games (channel) highlighted");
  finder.rows.push_back(item("s", 2, "Alice", client::finder::kPersonItem));
  finder.selected = finder_key(finder.rows[1]);
  EXPECT_EQ(finder_status_update(finder),
            "Find a channel or person: 2 results, Alice (person) highlighted");
  // A selection whose result left the list falls back to the first row while rows remain.
  finder.selected = FinderKey{"gone", 1};
  EXPECT_EQ(finder_status_update(finder),
            "Find a channel or person: 2 results, Games (channel) highlighted");
  finder.rows.clear();
  EXPECT_EQ(finder_status_update(finder), "Find a channel or person: no results");
}

// One server with the channel "Games" as id 5, and an open finder listing it after the root
// channel, id 0.
class FinderAndSearch : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    ui::kit::init(h_.app());
    auto& e = add(uid('a'));
    channel(e, 5, 0, "Games");
    id_ = e.id;
    finder_.emplace();
    finder_->rows = {item(id_, 0, "Root"), item(id_, 5, "Games")};
    // The finder is built directly here, so its layer flag is set by hand; otherwise the later
    // check that closing clears it would prove nothing.
    desktop().root_view.layers.finder = true;
  }
  std::string id_;
  // Kept beside the Desktop and passed by reference, as the handlers expect, so a test can see the
  // handler empty it.
  std::optional<Finder> finder_;
};

TEST_F(FinderAndSearch, JoinOpensAndJoinsOncePlainClickOnlyOpens) {
  run([&](state::Desktop& d, auto& cx) {
    ui::ClickEvent plain;
    finder_row_click(d, finder_, 1, plain, cx);
  });
  EXPECT_FALSE(finder_);
  EXPECT_FALSE(desktop().root_view.layers.finder);
  EXPECT_EQ(client().selected_conversation, 5);

  finder_.emplace();
  finder_->rows = {item(id_, 0, "Root"), item(id_, 5, "Games")};
  run([&](state::Desktop& d, auto& cx) {
    finder_join_click(d, finder_, 1, cx);
    // The first click closed the finder, so a second one finds no row to act on and must not send
    // another join.
    finder_join_click(d, finder_, 1, cx);  // the finder is closed: nothing
  });
  ASSERT_TRUE(taken_reach<cmd::JoinChannel>(1));
  // Pending work is allowed to finish before the exact count, so that a surplus join would show up
  // in it.
  h_.run_until_parked();
  const auto joins = taken<cmd::JoinChannel>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].second.channel, 5u);

  // A Shift+click joins too; a row of the channel the user is in joins nothing.
  finder_.emplace();
  finder_->rows = {item(id_, 0, "Root")};
  run([&](state::Desktop& d, auto& cx) {
    ui::ClickEvent shift;
    shift.down.modifiers.shift = true;
    finder_row_click(d, finder_, 0, shift, cx);
  });
  EXPECT_EQ(client().selected_conversation, 0);
  // The count is unchanged from the join of channel 5, so the Shift+click on the root channel
  // added none.
  EXPECT_EQ(taken<cmd::JoinChannel>().size(), 1u);
}

TEST_F(FinderAndSearch, FinderKeysAndARowPastTheEnd) {
  run([&](state::Desktop& d, auto& cx) {
    open_result(d, finder_, 2, false, cx);  // at the row count: ignored
    EXPECT_TRUE(finder_);
    EXPECT_FALSE(finder_key_down(d, finder_, press("a")));
    // With two rows and no selection, a page down aims at row 8 and stops at row 1, which the open
    // without an index then uses.
    EXPECT_TRUE(finder_key_down(d, finder_, press("pagedown")));
    EXPECT_EQ(finder_->selected, finder_key(finder_->rows[1]));
    // Enter's open of the selected row.
    open_result(d, finder_, std::nullopt, false, cx);
  });
  EXPECT_FALSE(finder_);
  EXPECT_EQ(client().selected_conversation, 5);
  // The new finder has no rows, so this also shows that Escape does not depend on there being
  // results.
  finder_.emplace();
  run([&](state::Desktop& d, auto&) { EXPECT_TRUE(finder_key_down(d, finder_, press("escape"))); });
  EXPECT_FALSE(finder_);
}

// Each row carries its own server id, so opening one must switch to that server even though the
// first server is listed before it.
TEST_F(FinderAndSearch, RowsOpenOnTheirOwnServerByKind) {
  auto& other = add(uid('b'));
  other.users[2] = testing::user(2, "alice");
  const std::string other_id = other.id;
  finder_->rows = {item(id_, 5, "Games"), item(other_id, 2, "alice", client::finder::kPersonItem)};
  run([&](state::Desktop& d, auto& cx) { open_result(d, finder_, 1, false, cx); });
  EXPECT_EQ(client().selected_server, other_id);
  const auto& entry = client().servers.back();
  // The test does not fix the id of the direct conversation, so it is found through the selection
  // and judged by its target.
  const auto open =
      std::find_if(entry.conversations.begin(), entry.conversations.end(),
                   [&](const auto& c) { return c.id == client().selected_conversation; });
  ASSERT_NE(open, entry.conversations.end());
  EXPECT_EQ(open->target, model::ConversationTarget::user(2));
  // Shift on a person opens the conversation of the channel they are in, and joins nothing;
  // a person who left opens nothing.
  channel(other, 7, 0, "Pub");
  // Joining a person looks up their channel at that moment, so the user is moved into channel 7
  // before the result is opened.
  other.users[2].channel = 7;
  finder_.emplace();
  finder_->rows = {item(other_id, 2, "alice", client::finder::kPersonItem),
                   item(other_id, 9, "gone", client::finder::kPersonItem)};
  run([&](state::Desktop& d, auto& cx) { open_result(d, finder_, 0, true, cx); });
  EXPECT_EQ(client().selected_conversation, 7);
  // Remembered so that the result for the absent session 9 can be shown to leave the selection
  // alone while still closing the finder.
  const auto opened = client().selected_conversation;
  finder_.emplace();
  finder_->rows = {item(other_id, 9, "gone", client::finder::kPersonItem)};
  run([&](state::Desktop& d, auto& cx) { open_result(d, finder_, 0, true, cx); });
  EXPECT_FALSE(finder_);
  EXPECT_EQ(client().selected_conversation, opened);
  // Settling first means that a join still on its way would be counted here.
  h_.run_until_parked();
  EXPECT_TRUE(taken<cmd::JoinChannel>().empty());
}

TEST_F(FinderAndSearch, VoicePlaceOfAVanishedServerDoesNothing) {
  // The channel is set before the capture, so the snapshot leads to conversation 5, which the end
  // of the test expects to be selected.
  client().servers.front().users[1].channel = 5;
  const voice::VoiceTarget target = voice::capture_voice_target(client().servers.front());
  // The server's connection was replaced: the place's snapshot no longer finds it.
  client().servers.front().generation += 1;
  run([&](state::Desktop& d, auto& cx) {
    EXPECT_FALSE(voice_hang_up(d, target));
    EXPECT_FALSE(voice_audio_issue(d, target, cx));
  });
  EXPECT_FALSE(desktop().settings_open);
  EXPECT_FALSE(desktop().status_message);

  // With the old generation back, the same snapshot matches again, which shows that the generation
  // alone made it fail above.
  client().servers.front().generation -= 1;
  run([&](state::Desktop& d, auto& cx) {
    EXPECT_TRUE(voice_audio_issue(d, target, cx));
    EXPECT_TRUE(voice_hang_up(d, target));
  });
  EXPECT_TRUE(desktop().settings_open);
  EXPECT_EQ(client().selected_conversation, 5);
  EXPECT_EQ(client().servers.front().connection, testing::Connection::Disconnected);
}

}  // namespace
}  // namespace marvek::desktop::handlers
