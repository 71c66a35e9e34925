/*
 * Exercises the status setters, the tick that expires timed texts, the connection summary and the
 * lookups. Time is passed in as plain numbers, so deadlines are tested to the millisecond without
 * waiting. Most tests start from a client with servers a and b, each holding one default
 * conversation, and then alter it directly to reach the case they need.
 */
#include "client/client/status.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace marvek::client::client {
namespace {

Client two_servers() {
  Client c;
  c.servers.resize(2);
  c.servers[0].id = "a";
  c.servers[1].id = "b";
  for (auto& s : c.servers) s.conversations.push_back({});
  return c;
}

TEST(ServerStatus, SettersRaiseTheRevisionAndDropTheTimedStatus) {
  ServerEntry e;
  EXPECT_EQ(set_server_status(e, "Joined"), 6u);
  EXPECT_EQ(e.status, "Joined");
  EXPECT_EQ(e.revision, 1u);
  EXPECT_EQ(set_timed_server_status(e, "Busy", 100), "Busy");
  EXPECT_EQ(e.revision, 2u);
  EXPECT_EQ(e.status, "Busy");
  EXPECT_EQ(e.timed_status, "Busy");
  EXPECT_EQ(e.timed_status_deadline, 10'100u);
  EXPECT_EQ(e.status_mark, 2u);
  set_server_status(e, "Plain");
  EXPECT_FALSE(e.timed_status);
  EXPECT_FALSE(e.status_mark);
  set_timed_server_status(e, "Busy", 0);
  clear_server_status(e);
  // Five calls have been made on this entry, three plain or timed sets before, one more timed set
  // and the clear, and each raised the revision by one.
  EXPECT_EQ(e.revision, 5u);
  EXPECT_FALSE(e.status);
  EXPECT_FALSE(e.timed_status);
  EXPECT_FALSE(e.status_mark);

  // 5,000 below the maximum leaves no room for the 10,000 ms, so the deadline stops at the
  // maximum; wrapping would give 4,999.
  set_timed_server_status(e, "late", std::numeric_limits<std::uint64_t>::max() - 5'000);
  EXPECT_EQ(e.timed_status_deadline, std::numeric_limits<std::uint64_t>::max());
}

TEST(ServerStatus, TickClearsATimedStatusAtItsDeadline) {
  auto c = two_servers();
  const std::uint64_t t = 50'000;
  set_timed_server_status(c.servers[0], "Busy", t);
  // One millisecond early nothing expires and the tick reports no change, yet the clock still
  // moves.
  EXPECT_FALSE(expire_timed_state(c, t + 9'999));
  EXPECT_EQ(c.now_ms, t + 9'999);
  EXPECT_EQ(c.servers[0].status, "Busy");
  const auto revision = c.servers[0].revision;
  EXPECT_TRUE(expire_timed_state(c, t + 10'000));
  EXPECT_FALSE(c.servers[0].status);
  EXPECT_FALSE(c.servers[0].timed_status);
  EXPECT_FALSE(c.servers[0].status_mark);
  EXPECT_EQ(c.servers[0].revision, revision + 1);
  // The timed copy went with the previous tick, so a later one finds nothing due.
  EXPECT_FALSE(expire_timed_state(c, t + 20'000));
}

TEST(ServerStatus, ReplacedTimedStatusStays) {
  auto c = two_servers();
  set_timed_server_status(c.servers[0], "Busy", 0);
  // Writing the field directly leaves the timed copy in place, unlike a setter. The tick then sees
  // "Other" against "Busy", drops the copy and keeps the status.
  c.servers[0].status = "Other";  // a status changed behind the timed one's back
  EXPECT_FALSE(expire_timed_state(c, 10'000));
  EXPECT_EQ(c.servers[0].status, "Other");
  EXPECT_FALSE(c.servers[0].timed_status);

  set_timed_server_status(c.servers[1], "Busy", 0);
  set_server_status(c.servers[1], "Plain");
  EXPECT_FALSE(expire_timed_state(c, 20'000));
  EXPECT_EQ(c.servers[1].status, "Plain");
}

TEST(ServerStatus, ConnectionSummary) {
  using C = ServerEntry::Connection;
  struct Case {
    C connection;
    Statistics stats;
    const char* want;
  };
  // The first connected row has pings but no tcp_forced value, so it stays plain. 22.5 and 23.5
  // are exact halves and go to the even 22 and 24. A forced flag is not shown while UDP is active,
  // and a TCP ping count of 0 hides the 7.6 average.
  const Case cases[] = {
      {C::Disconnected, {}, "Disconnected"},
      {C::Connecting, {}, "Connecting\u2026"},
      {C::Connected, {3.0F, 1, 4.0F, 1, true, std::nullopt}, "Connected"},
      {C::Connected, {22.5F, 1, 0, 0, true, false}, "Connected \u00b7 UDP \u00b7 22 ms"},
      {C::Connected, {23.5F, 1, 0, 0, true, true}, "Connected \u00b7 UDP \u00b7 24 ms"},
      {C::Connected, {0, 0, 7.4F, 2, false, false}, "Connected \u00b7 TCP \u00b7 7 ms"},
      {C::Connected, {0, 0, 7.6F, 2, false, true}, "Connected \u00b7 TCP (forced) \u00b7 8 ms"},
      {C::Connected, {0, 0, 7.6F, 0, false, false}, "Connected"},
  };
  for (const auto& k : cases) {
    ServerEntry e;
    e.connection = k.connection;
    e.statistics = k.stats;
    EXPECT_EQ(connection_status_text(e), k.want);
  }
}

TEST(ServerStatus, Lookups) {
  auto c = two_servers();
  // A second "b" at position 2 shows that the lookup stops at the first match, 1.
  c.servers.push_back(c.servers[1]);
  EXPECT_EQ(server_index(c, "b"), 1u);
  EXPECT_FALSE(server_index(c, "z"));

  EXPECT_FALSE(open_conversation_position(c));
  c.selected_server = "b";
  c.servers[1].conversations.push_back({});
  c.servers[1].conversations.back().id = -2;
  c.selected_conversation = -2;
  EXPECT_EQ(open_conversation_position(c), (std::pair<std::size_t, std::size_t>{1, 1}));
  // The server is still found but holds no conversation 4, so the whole position is empty rather
  // than half filled.
  c.selected_conversation = 4;
  EXPECT_FALSE(open_conversation_position(c));
  c.selected_server = "z";
  EXPECT_FALSE(open_conversation_position(c));

  ServerEntry e;
  EXPECT_TRUE(voice_supported(e));
  // "e2ee/1x" merely starts with the token that rules out plain voice, so voice stays supported
  // until the exact token is added.
  e.capabilities = {"history/1", "e2ee/1x"};
  EXPECT_TRUE(has_capability(e, "history/1"));
  EXPECT_FALSE(has_capability(e, "history"));
  EXPECT_TRUE(voice_supported(e));
  e.capabilities.push_back("e2ee/1");
  EXPECT_FALSE(voice_supported(e));
}

TEST(ServerStatus, NoticeForEveryConversationOfOneServer) {
  auto c = two_servers();
  c.servers[0].conversations.push_back({});
  notice_all_conversations(c, "a", "Back online", 77);
  // An unknown server id is ignored, so the counts below stay at one notice per conversation.
  notice_all_conversations(c, "missing", "x", 0);
  for (const auto& conv : c.servers[0].conversations) {
    ASSERT_EQ(conv.notices.size(), 1u);
    EXPECT_EQ(conv.notices[0].text, "Back online");
    EXPECT_EQ(conv.notices[0].time_ms, 77);
    EXPECT_TRUE(conv.notices[0].system);
  }
  EXPECT_TRUE(c.servers[1].conversations[0].notices.empty());
}

}  // namespace
}  // namespace marvek::client::client
