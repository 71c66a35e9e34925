/*
 * Checks the quick finder by exact scores, highlights and order. The matcher cases compare a query
 * and a text directly, while the fixture cases build one server in memory and run whole searches
 * over it. A finder score is a match score plus prior points for being recent, unread, connected
 * or nearby, so many expectations are written as sums of these parts. Tests change the model or
 * the recent list between searches, and the next search must reflect that.
 */
#include "client/finder/finder.hpp"

#include <gtest/gtest.h>

#include "client/finder/score_text.hpp"

namespace marvek::client::finder {
namespace {

using client::ConversationRecord;
using client::ConversationTarget;
using client::ServerEntry;
using client::UserRecord;

// An exact match scores 1000, a prefix 900 less the characters left over, a hit at a word start
// 700 less its position and one inside a word 500 less its position. A subsequence scores 400 when
// its characters all start words, otherwise 200 less the characters skipped. For example, gnc in
// General Chat spans nine characters for three, so 200 - 6 = 194.
TEST(FinderMatch, Scores) {
  struct Case {
    const char* query;
    const char* text;
    std::optional<Match> want;
  };
  // A capital after a small letter starts a word, as the C in OpenChat does, but a letter after a
  // digit does not: x in Chat9x scores 500 - 5.
  const Case cases[] = {
      {"lob", "Lobby", Match{898, {{0, 3}}}},
      {"lob", "lob", Match{1'000, {{0, 3}}}},
      {"chat", "General Chat", Match{692, {{8, 12}}}},
      {"chat", "Mychat", Match{498, {{2, 6}}}},
      {"gc", "General Chat", Match{400, {{0, 1}, {8, 9}}}},
      {"gc", "magic", Match{199, {{2, 3}, {4, 5}}}},
      {"oc", "OpenChat", Match{400, {{0, 1}, {4, 5}}}},
      {"x", "Chat9x", Match{495, {{5, 6}}}},
      // A later occurrence at a word start beats an earlier one inside a word.
      {"ab", "cab ab", Match{696, {{4, 6}}}},
      // Adjacent placed characters share one range; bytes, not characters, are counted.
      {"\u00e9t", "\u00c9t\u00e9", Match{1'000 - 100 - 1, {{0, 3}}}},
      {"gnc", "General Chat", Match{200 - 6, {{0, 1}, {2, 3}, {8, 9}}}},
      {"lobby1", "Lobby", std::nullopt},
      {"zz", "Lobby", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_score(query_characters(c.query), c.text), c.want) << c.query << " / " << c.text;
  }
  EXPECT_EQ(match_score(query_characters("   "), "x"), std::nullopt);
}

// The pickers' rule, band by band.
TEST(FinderMatch, ScoreTextBands) {
  struct Case {
    const char* query;
    std::string text;
    std::optional<Match> want;
  };
  // The gap of 200 would use up the whole 200 points, but the penalty stops at 150 and leaves 50.
  // The prefix penalty stops as well: 119 surplus characters in the text of 120 cost 99, giving
  // 801.
  const std::string spread = "a" + std::string(200, 'x') + "z";
  // Scores count characters while highlights count bytes. For gß in Grüße the span is four
  // characters for two, so 200 - 2, yet ß covers bytes 4 to 6.
  const Case cases[] = {
      {"LOBBY", "lobby", Match{1'000, {{0, 5}}}},
      {"lob", "Lobby", Match{898, {{0, 3}}}},
      {"l", std::string(120, 'l'), Match{801, {{0, 1}}}},
      {"chat", "General Chat", Match{692, {{8, 12}}}},
      {"chat", "Mychat", Match{498, {{2, 6}}}},
      {"oc", "OpenChat", Match{400, {{0, 1}, {4, 5}}}},
      {"mcs", "myChatServer", Match{400, {{0, 1}, {2, 3}, {6, 7}}}},
      {"gc", "magic", Match{199, {{2, 3}, {4, 5}}}},
      {"az", spread, Match{50, {{0, 1}, {201, 202}}}},
      // Word starts first; when that strands a later character, the plain walk places it.
      {"ab", "xaxb_a", Match{199, {{1, 2}, {3, 4}}}},
      // Byte ranges of multi-byte characters.
      {"ü", "Grüße", Match{498, {{2, 4}}}},
      {"gß", "Grüße", Match{198, {{0, 1}, {4, 6}}}},
      {"ét", "Été", Match{899, {{0, 3}}}},
      {"lobby1", "Lobby", std::nullopt},
      {"ba", "ab", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score_text(query_characters(c.query), c.text), c.want) << c.query << " / " << c.text;
  }
  // The quick finder keeps its own rule: no second walk.
  EXPECT_EQ(match_score(query_characters("ab"), "xaxb_a"), std::nullopt);
}

TEST(FinderRecent, OnceAtTheFrontAndAtMostTwenty) {
  RecentList recent;
  for (int i = 0; i < 20; ++i) remember_recent(recent, {"s", i});
  // The list now runs from 19 down to 0, so 5 has to move from the middle; inserting it without
  // removing the old entry would leave it there twice.
  remember_recent(recent, {"s", 5});
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front(), (RecentEntry{"s", 5}));
  EXPECT_EQ(std::ranges::count(recent, RecentEntry{"s", 5}), 1);
  remember_recent(recent, {"s", 99});
  EXPECT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front(), (RecentEntry{"s", 99}));
  EXPECT_EQ(std::ranges::count(recent, RecentEntry{"s", 0}), 0);  // the oldest went
}

// One connected server with the channel chain Root, Lobby, Lounge, Inner. The own user is in
// Lobby; robert is in Lounge and appears as Bobby, because the nickname is found through his hash.
class Finder : public ::testing::Test {
 protected:
  Finder() {
    ServerEntry& e = client_.servers.emplace_back();
    e.id = "s";
    e.connection = ServerEntry::Connection::Connected;
    e.own_session = 1;
    e.conversations = {channel(0, std::nullopt, "Root"), channel(1, 0, "Lobby"),
                       channel(2, 1, "Lounge"), channel(3, 2, "Inner")};
    add_user(1, "me", 1);
    add_user(2, "robert", 2, "hash-r");
    client_.nicknames["hash-r"] = "Bobby";
  }

  static ConversationRecord channel(std::uint32_t id, std::optional<std::uint32_t> parent,
                                    std::string title) {
    ConversationRecord c;
    c.id = static_cast<std::int32_t>(id);
    c.target = ConversationTarget::channel(id);
    c.parent = parent;
    c.title = std::move(title);
    return c;
  }
  UserRecord& add_user(std::uint32_t session, std::string name, std::uint32_t channel,
                       std::optional<std::string> hash = std::nullopt) {
    UserRecord& u = entry().users[session];
    u.session = session;
    u.name = std::move(name);
    u.channel = channel;
    u.hash = std::move(hash);
    u.stamp = session * 10;
    return u;
  }
  ServerEntry& entry() { return client_.servers[0]; }
  // Searches the model as it stands at the call, so a test can alter client_ or recent_ and search
  // again.
  std::vector<FinderItem> find(std::string_view query) {
    return finder::find(client_, recent_, query);
  }
  static const FinderItem* titled(const std::vector<FinderItem>& items, std::string_view title) {
    const auto it = std::ranges::find(items, title, &FinderItem::title);
    return it == items.end() ? nullptr : &*it;
  }

  client::Client client_;
  RecentList recent_;
};

TEST_F(Finder, ChannelsCarryTheirPathAndPriorScores) {
  const auto items = find("in");
  const FinderItem* inner = titled(items, "Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->detail, "Lobby \u203A Lounge");
  EXPECT_EQ(inner->alias, "Lobby \u203A Lounge Inner");
  EXPECT_EQ(inner->score, 900 - 3 + 20);  // prefix, connected
  // "lounge" is found in Inner's alias, 150 lower and without highlights.
  const auto by_path = find("lounge");
  const FinderItem* via_alias = titled(by_path, "Inner");
  ASSERT_NE(via_alias, nullptr);
  // In the alias, Lounge starts a word at character 8: 700 - 8, plus 20 for the connection, less
  // 150 because the title itself did not match.
  EXPECT_EQ(via_alias->score, 700 - 8 + 20 - 150);
  EXPECT_TRUE(via_alias->highlights.empty());
  // The own channel scores 30 more; the open conversation 40 less.
  client_.selected_server = "s";
  client_.selected_conversation = 2;
  const auto lo = find("lo");
  ASSERT_EQ(lo.size(), 3u);
  EXPECT_EQ(lo[0].title, "Lobby");
  EXPECT_EQ(lo[0].score, 900 - 3 + 20 + 30);
  EXPECT_EQ(lo[1].title, "Lounge");
  EXPECT_EQ(lo[1].score, 900 - 4 + 20 - 40);
  EXPECT_EQ(lo[2].title, "Inner");  // "Lounge" in its alias
}

TEST_F(Finder, PeopleAreFoundByNicknameAndByTheNameBehindIt) {
  const auto shown = find("bob");
  const FinderItem* bobby = titled(shown, "Bobby");
  ASSERT_NE(bobby, nullptr);
  EXPECT_EQ(bobby->item_kind, kPersonItem);
  EXPECT_EQ(bobby->item_id, 2);
  EXPECT_EQ(bobby->detail, "in Lobby \u203A Lounge");
  EXPECT_EQ(bobby->score, 898 + 20);
  EXPECT_EQ(bobby->highlights, (std::vector<ByteRange>{{0, 3}}));
  // The real name acts as an alias, so even an exact hit loses 150 points, and it has no
  // highlights because its ranges would not fit the title Bobby.
  const auto hidden = find("robert");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].title, "Bobby");
  EXPECT_EQ(hidden[0].score, 1'000 + 20 - 150);
  EXPECT_TRUE(hidden[0].highlights.empty());
  EXPECT_EQ(titled(find("me"), "me"), nullptr);  // never the own user
}

TEST_F(Finder, AConversationWithAPresentUserIsThatPerson) {
  ConversationRecord c;
  c.id = -1;
  c.target = ConversationTarget::user(2);
  c.title = "@ robert";
  // The stored peer keeps the hash, so the nickname can still be found after the user has left.
  c.peer = entry().users[2];
  c.unread = 3;
  entry().conversations.push_back(c);
  recent_ = {{"s", -1}};
  auto items = find("bob");
  ASSERT_EQ(items.size(), 1u);
  // Person and conversation become one item, which takes over the unread count and the prior
  // points: 120 for recent, 40 for unread and 20 for the connection.
  EXPECT_EQ(items[0].item_kind, kPersonItem);
  EXPECT_EQ(items[0].unread, 3u);
  EXPECT_EQ(items[0].score, 898 + 120 + 60);
  // Once the user has left, the conversation stands for itself under the stored name.
  entry().users.erase(2);
  items = find("bob");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].item_kind, kDirectItem);
  EXPECT_EQ(items[0].title, "Bobby");
  EXPECT_EQ(items[0].detail, "Direct conversation");
  EXPECT_EQ(items[0].item_id, -1);
  EXPECT_EQ(items[0].score, 898 + 120 + 40 + 20);
  // Without a stored peer its title loses the "@ " it was made with.
  entry().conversations.back().peer.reset();
  items = find("rob");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "robert");
}

TEST_F(Finder, AnEmptyQueryListsOnlyRecentAndUnread) {
  entry().conversations[3].unread = 2;
  // The second entry means conversation 2 of another server, so Lounge, which is conversation 2
  // here, must not be listed for it.
  recent_ = {{"s", 1}, {"other", 2}};
  const auto items = find("  ");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "Lobby");
  EXPECT_EQ(items[0].score, 120 + 20 + 30);
  EXPECT_EQ(items[1].title, "Inner");
  EXPECT_EQ(items[1].score, 40 + 20);
  EXPECT_TRUE(items[0].highlights.empty());
}

TEST_F(Finder, EqualScoresAreOrderedByTitle) {
  entry().connection = ServerEntry::Connection::Disconnected;
  // The channels go in as beta, alpha, al, so the expected order cannot come from their order in
  // the list.
  entry().conversations = {channel(0, std::nullopt, "Root"), channel(5, 0, "beta"),
                           channel(4, 0, "alpha"), channel(6, 0, "al")};
  const auto items = find("a");
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.title);
  // "al" and "alpha" are prefixes (999 > 896); "beta" holds an "a" inside a word.
  EXPECT_EQ(order, (std::vector<std::string>{"al", "alpha", "beta"}));
  EXPECT_TRUE(titled(items, "robert") == nullptr);  // people only on a connected server
}

}  // namespace
}  // namespace marvek::client::finder
