/*
 * Checks how a saved bookmark becomes a server entry, how direct conversations get their ids,
 * which servers a voice list keeps, and that the id counters give unique numbers. The conversation
 * tests feed a shared bookmark builder into the conversion and read the fields of the result. The
 * direct conversation test keeps changing one entry, so its expectations depend on the order of
 * its calls.
 */
#include "client/client/model.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "session/connection/test_support.hpp"

namespace marvek::client::client {
namespace {

using session::connection::testing::user;

core::servers::ServerBookmark bookmark(std::vector<core::servers::CachedChannel> channels = {}) {
  core::servers::ServerBookmark b;
  b.id = "s1";
  b.name = "Server one";
  b.host = "example.org";
  b.port = 64738;
  b.username = "me";
  b.cached_channels = std::move(channels);
  return b;
}

TEST(ClientModel, SavedServerWithoutChannelsHasTheRootConversation) {
  const auto entry = conversations_from_saved(bookmark());
  EXPECT_EQ(entry.id, "s1");
  EXPECT_EQ(entry.name, "Server one");
  EXPECT_EQ(entry.bookmark, bookmark());
  ASSERT_EQ(entry.conversations.size(), 1u);
  const auto& root = entry.conversations[0];
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.title, "Root");
  EXPECT_EQ(root.subtitle, "Connect to load channels and users");
  EXPECT_EQ(root.key, "0");
  EXPECT_EQ(entry.voice_status, "Audio disconnected");
  EXPECT_TRUE(entry.self_mute);
  EXPECT_EQ(entry.user_name_budget, 1'024u);
  EXPECT_EQ(entry.opus_support, 2);
  EXPECT_EQ(entry.encryption_status, 0);
  EXPECT_EQ(entry.connection, ServerEntry::Connection::Disconnected);
  EXPECT_FALSE(entry.status);
  EXPECT_TRUE(entry.users.empty());
}

TEST(ClientModel, CachedChannelsBecomeSavedConversations) {
  // Position decides across one flat list and the parent does not: Chess at 1 stands before its
  // own parent Games at 2. The added root sorts at position 0 and so leads here.
  const auto entry = conversations_from_saved(bookmark({{5, 0, "Games", 2}, {7, 5, "Chess", 1}}));
  ASSERT_EQ(entry.conversations.size(), 3u);
  EXPECT_EQ(entry.conversations[0].id, 0);
  EXPECT_EQ(entry.conversations[2].id, 5);
  EXPECT_EQ(entry.conversations[2].subtitle, "Saved channel history");
  EXPECT_EQ(entry.conversations[2].title, "Games");
  EXPECT_EQ(entry.conversations[1].parent, 5u);
  EXPECT_EQ(entry.conversations[1].position, 1);

  // The cache holds channels in the order the server sent them; offline they stand in the
  // tree's order, as they did connected: by position, then by collated name.
  const auto sent = conversations_from_saved(bookmark({{3, 0, "b", 0},
                                                       {4, 0, "\xC3\xA9t\xC3\xA9", 0},
                                                       {5, 0, "B", 0},
                                                       {6, 0, "a", 0},
                                                       {7, 0, "z", -1}}));
  std::vector<std::string> titles;
  for (const auto& c : sent.conversations) titles.push_back(c.title);
  // z leads on position -1 and the rest tie at 0, so names decide. The accented name sorts as if
  // it began with a plain e; by its bytes it would land behind Root.
  EXPECT_EQ(titles, (std::vector<std::string>{"z", "a", "b", "B", "\xC3\xA9t\xC3\xA9", "Root"}));

  // A cache that holds the root keeps its order and gets no second root.
  const auto with_root =
      conversations_from_saved(bookmark({{5, 0, "Games", 0}, {0, std::nullopt, "Top", 0}}));
  ASSERT_EQ(with_root.conversations.size(), 2u);
  EXPECT_EQ(with_root.conversations[1].id, 0);
  EXPECT_EQ(with_root.conversations[1].title, "Top");
  EXPECT_EQ(with_root.conversations[1].subtitle, "Saved channel history");
}

TEST(ClientModel, DirectConversationsTakeTheFirstFreeNegativeId) {
  auto entry = conversations_from_saved(bookmark());
  entry.generation = 9;
  auto alice = user("alice", "aa", 11);
  alice.session = 3;
  auto bob = user("bob", std::nullopt, 12);
  bob.session = 4;

  // The root holds id 0, so direct conversations count down from -1. The title uses the name
  // passed here, "Alice", not the "alice" given to user().
  EXPECT_EQ(find_or_create_direct_conversation(entry, alice, "Alice"), -1);
  EXPECT_EQ(find_or_create_direct_conversation(entry, bob, "bob"), -2);
  const auto* a = entry.find_conversation(-1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->key, "direct:aa");
  EXPECT_EQ(a->title, "@ Alice");
  EXPECT_EQ(a->peer, alice);
  EXPECT_EQ(a->target, ConversationTarget::user(3));
  // Without a certificate the key is built from the entry's generation 9, the session 4 and the 12
  // given to user().
  EXPECT_EQ(entry.find_conversation(-2)->key, "direct:pending:9:4:12");

  // The same certificate under a new session finds the conversation and follows the user.
  alice.session = 8;
  EXPECT_EQ(find_or_create_direct_conversation(entry, alice, "Alice"), -1);
  EXPECT_EQ(entry.find_conversation(-1)->target, ConversationTarget::user(8));
  EXPECT_EQ(entry.find_conversation(-1)->peer->session, 8u);
  EXPECT_EQ(entry.conversations.size(), 3u);

  // Removing -1 while bob keeps -2 leaves a gap. Carol fills it, and dave then finds both taken
  // and gets -3, so an id can pass to another person once its conversation is gone.
  std::erase_if(entry.conversations, [](const auto& c) { return c.id == -1; });
  auto carol = user("carol", "cc", 13);
  EXPECT_EQ(find_or_create_direct_conversation(entry, carol, "carol"), -1);
  auto dave = user("dave", "dd", 14);
  EXPECT_EQ(find_or_create_direct_conversation(entry, dave, "dave"), -3);
}

TEST(ClientModel, VoiceListFilter) {
  std::vector<ServerEntry> servers(4);
  servers[0].id = "off";
  servers[1].id = "on";
  servers[1].connection = ServerEntry::Connection::Connected;
  servers[1].self_mute = false;
  servers[1].self_deaf = true;
  servers[2].id = "e2ee";
  servers[2].connection = ServerEntry::Connection::Connected;
  servers[2].capabilities = {"history/1", "e2ee/1"};
  servers[3].id = "on";  // a second entry with the same id is never looked at
  const std::vector<VoiceListServer> want{{"on", false, true}};
  // Four ids go in and one comes out: off is disconnected, missing matches no entry, and e2ee
  // announces the capability that rules out plain voice.
  EXPECT_EQ(voice_list_filter(servers, {"off", "missing", "on", "e2ee"}), want);
  // Connecting is enough to be kept; the flags are then the entry's defaults, muted but not
  // deafened.
  servers[0].connection = ServerEntry::Connection::Connecting;
  EXPECT_EQ(voice_list_filter(servers, {"off"}),
            (std::vector<VoiceListServer>{{"off", true, false}}));
}

TEST(ClientModel, RowAndNoticeCountersAreSeparateAndUnique) {
  const auto row = next_row_id();
  const auto notice = next_notice_id();
  // The notice number drawn in between must not move this counter; with a shared one the result
  // would be row + 2.
  EXPECT_EQ(next_row_id(), row + 1);
  EXPECT_EQ(next_notice_id(), notice + 1);
  // Taken from several threads, no number repeats.
  std::vector<std::uint64_t> ids(4 * 1'000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&ids, t] {
      // Threads write separate blocks, thread 2 filling 2,000 to 2,999, so the vector needs no
      // lock.
      for (int i = 0; i < 1'000; ++i) ids[static_cast<std::size_t>(t * 1'000 + i)] = next_row_id();
    });
  }
  for (auto& th : threads) th.join();
  // Sorting brings equal numbers together, so comparing neighbours finds a repeat. The joins must
  // come first, or threads could still be writing.
  std::ranges::sort(ids);
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
}

}  // namespace
}  // namespace marvek::client::client
