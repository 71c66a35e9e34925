#include "view/sidebar/sidebar_model.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop::view {
namespace {

using client::client::ServerEntry;
using testing::add_channel;
using testing::add_direct;
using testing::conversation;
using testing::tree_server;
using unread::UnreadMark;

std::vector<UnreadMark> marks_of(const ServerEntry& e) {
  return sidebar_unread_marks(e, client::tree::build_channel_tree(e));
}

TEST(SidebarMarks, HiddenChannelsRollUpOntoTheirVisibleAncestor) {
  // Rows: Root 1, Lobby 2, Games 3 (collapsed: Chess and Go hidden).
  ServerEntry e = tree_server("s");
  conversation(e, 4).unread = 2;  // Go comes first in the list
  std::swap(e.conversations[3], e.conversations[4]);
  conversation(e, 3).unread = 5;
  conversation(e, 3).has_unread = true;
  conversation(e, 1).unread = 1;
  const std::vector<UnreadMark> marks = marks_of(e);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0], (UnreadMark{"s", 1, 2, 1, false}));
  // One mark for both hidden channels: the first one met, the sum, any mention.
  EXPECT_EQ(marks[1], (UnreadMark{"s", 4, 3, 7, true}));
}

TEST(SidebarMarks, DirectRowsFollowTheSpacerAndHeading) {
  ServerEntry e = tree_server("s");
  add_direct(e, -7, "ann");
  add_direct(e, -8, "bob");
  conversation(e, -8).unread = 3;
  const std::vector<UnreadMark> marks = marks_of(e);
  ASSERT_EQ(marks.size(), 1u);
  // Three tree rows, then spacer 4, heading 5, ann 6, bob 7.
  EXPECT_EQ(marks[0], (UnreadMark{"s", -8, 7, 3, false}));
}

TEST(SidebarMarks, LoopsAndUnknownParentsCountNothingAndCountsSaturate) {
  ServerEntry e = tree_server("s");
  // 10 and 11 point at each other; 12 hangs under a channel nobody knows.
  add_channel(e, 10, 11, "Loop A");
  add_channel(e, 11, 10, "Loop B");
  add_channel(e, 12, 99, "Orphan");
  conversation(e, 10).unread = 1;
  conversation(e, 11).unread = 1;
  conversation(e, 12).unread = 1;
  EXPECT_TRUE(marks_of(e).empty());

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  conversation(e, 3).unread = kMax - 1;
  conversation(e, 4).unread = 5;
  const std::vector<UnreadMark> marks = marks_of(e);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].count, kMax);
  EXPECT_EQ(marks[0].position, 3u);
}

TEST(SidebarMarks, ManyMarksAreSortedByPosition) {
  ServerEntry e = tree_server("s");
  e.expanded[2] = true;
  for (std::uint32_t id = 30; id > 5; --id) add_channel(e, id, 1, "c" + std::to_string(id));
  e.expanded[1] = true;
  for (auto& c : e.conversations) c.unread = 1;
  const std::vector<UnreadMark> marks = marks_of(e);
  ASSERT_GT(marks.size(), 20u);
  for (std::size_t i = 1; i < marks.size(); ++i)
    EXPECT_LT(marks[i - 1].position, marks[i].position);
  EXPECT_EQ(mark_at(marks, marks[4].position), &marks[4]);
  EXPECT_EQ(mark_at(marks, 999), nullptr);
}

TEST(SidebarMarks, AHostileTreeOfManyUnreadChannelsCountsEachOnce) {
  // 2,000 unread channels in view, a collapsed head over a chain of 4,000 unread channels, and
  // a tail of 1,000 channels that ends in a loop.
  ServerEntry e = tree_server("s");
  e.conversations.erase(e.conversations.begin() + 1, e.conversations.end());
  e.channel_ids = {0};
  constexpr std::uint32_t kShown = 2'000, kHead = kShown + 1, kChainEnd = kHead + 4'000;
  for (std::uint32_t id = 1; id <= kShown; ++id) add_channel(e, id, 0, "c");
  add_channel(e, kHead, 0, "head");
  e.expanded[kHead] = false;
  for (std::uint32_t id = kHead + 1; id < kChainEnd; ++id) add_channel(e, id, id - 1, "deep");
  add_channel(e, kChainEnd, kChainEnd + 2, "loop a");
  add_channel(e, kChainEnd + 1, kChainEnd, "loop b");
  add_channel(e, kChainEnd + 2, kChainEnd + 1, "loop c");
  for (std::uint32_t id = kChainEnd + 3; id < kChainEnd + 1'000; ++id)
    add_channel(e, id, id + 1 < kChainEnd + 1'000 ? id + 1 : kChainEnd, "tail");
  for (auto& c : e.conversations) c.unread = c.id > static_cast<std::int32_t>(kShown) ? 2 : 1;
  conversation(e, static_cast<std::int32_t>(kChainEnd - 1)).has_unread = true;

  const std::vector<UnreadMark> marks = marks_of(e);
  ASSERT_EQ(marks.size(), kShown + 2);
  EXPECT_EQ(marks[0], (UnreadMark{"s", 0, 1, 1, false}));
  for (std::uint32_t id = 1; id <= kShown; ++id) {
    ASSERT_EQ(marks[id], (UnreadMark{"s", static_cast<std::int32_t>(id), id + 1, 1, false}));
  }
  // The whole chain on its head, the loop and its tail nowhere.
  EXPECT_EQ(marks.back(),
            (UnreadMark{"s", static_cast<std::int32_t>(kHead), kHead + 1, 2 * 4'000, true}));
}

TEST(SidebarHeading, TheShortStatusShowsThePingOnlyOnceTheTransportIsKnown) {
  struct Case {
    ServerEntry::Connection connection;
    std::optional<bool> tcp_forced;
    bool udp;
    std::uint32_t tcp_count;
    std::string text;
  };
  using C = ServerEntry::Connection;
  const Case cases[] = {
      {C::Connected, false, true, 0, "Connected \u00b7 24 ms"},
      {C::Connected, true, false, 3, "Connected \u00b7 41 ms"},
      {C::Connected, std::nullopt, true, 3, "Connected"},
      {C::Connected, false, false, 0, "Connected"},
      {C::Connecting, false, true, 3, "Connecting\u2026"},
      {C::Disconnected, std::nullopt, false, 0, "Disconnected"},
  };
  for (const Case& c : cases) {
    ServerEntry e;
    e.connection = c.connection;
    e.statistics.tcp_forced = c.tcp_forced;
    e.statistics.udp_active = c.udp;
    e.statistics.udp_ping_avg = 23.6f;
    e.statistics.tcp_ping_count = c.tcp_count;
    e.statistics.tcp_ping_avg = 40.6f;
    EXPECT_EQ(short_connection_status(e), c.text);
  }
}

TEST(SidebarHeading, NoOwnChannelOnEncryptedServers) {
  ServerEntry e = tree_server("s");
  testing::add_user(e, 5, "me", 2);
  EXPECT_EQ(own_channel_marker(e), std::nullopt);  // no own session yet
  e.own_session = 5;
  EXPECT_EQ(own_channel_marker(e), 2u);
  e.capabilities = {"history/1", "e2ee/1"};
  EXPECT_EQ(own_channel_marker(e), std::nullopt);
  e.capabilities = {};
  e.own_session = 6;  // not in the user map
  EXPECT_EQ(own_channel_marker(e), std::nullopt);
}

TEST(SidebarRows, ListenerIndentStopsAtTenLevels) {
  const std::pair<std::uint32_t, float> cases[] = {{0, 50}, {1, 50}, {2, 64}, {11, 190}, {40, 190}};
  for (const auto& [depth, px] : cases) EXPECT_FLOAT_EQ(listener_indent(depth), px) << depth;
}

TEST(SidebarVoiceCard, TitleFollowsTheRoutesOutsideDeafened) {
  const auto routes = [](std::initializer_list<std::uint8_t> codes) {
    std::vector<VoiceRoute> out;
    for (const std::uint8_t c : codes) {
      VoiceRoute r;
      r.label = "S" + std::to_string(c);
      r.status = c;
      out.push_back(std::move(r));
    }
    return out;
  };
  EXPECT_FALSE(voice_card_summary({}));
  EXPECT_FALSE(voice_card_summary(routes({6, 7})));
  const auto connected = voice_card_summary(routes({0, 14, 6}));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->title, "Voice connected");
  EXPECT_TRUE(connected->connected);
  EXPECT_EQ(connected->label, "S0: Disconnected \u00b7 S14: Can't speak here");
  EXPECT_EQ(voice_card_summary(routes({0, 2}))->title, "Connecting voice");
  const auto status = voice_card_summary(routes({0, 4, 5}));
  EXPECT_EQ(status->title, "Voice status");
  EXPECT_FALSE(status->connected);
}

}  // namespace
}  // namespace marvek::desktop::view
