/*
 * Covers the record constructors, titles inside sentences, the choice of direct ids, the notice
 * ring and the grouping of activity lines. The grouping tests build a conversation from a string
 * of line kinds, pick positions in it and compare the complete list of entries. A last test fixes
 * the text form of a server conversation's key.
 */
#include "client/conversation/conversation.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "client/client.hpp"

namespace marvek::client::conversation {
namespace {

using Entry = TimelineEntry;
constexpr auto S = TimelineEntry::Kind::Single;
constexpr auto R = TimelineEntry::Kind::Run;

TEST(Conversation, Constructors) {
  const auto root = new_default();
  EXPECT_EQ(root.id, 0);
  EXPECT_EQ(root.title, "Root");
  EXPECT_EQ(root.subtitle, "Connect to load channels and users");
  EXPECT_EQ(root.key, "0");

  // The peer's name is taken as it is, so its own spaces survive: the title has two spaces after
  // the "@".
  const auto direct = new_direct(" bob ", ConversationTarget::user(7), "direct:ab", -3);
  EXPECT_EQ(direct.title, "@  bob ");
  EXPECT_EQ(direct.subtitle, "Private conversation");
  EXPECT_EQ(direct.key, "direct:ab");
  EXPECT_EQ(direct.id, -3);
  EXPECT_EQ(direct.target, ConversationTarget::user(7));
  EXPECT_EQ(direct.position, 2'147'483'647);

  // The id, the key and the target all carry the channel number, and a negative position is kept.
  const auto channel = new_channel(12, 3, "Lobby", -4);
  EXPECT_EQ(channel.id, 12);
  EXPECT_EQ(channel.key, "12");
  EXPECT_EQ(channel.title, "Lobby");
  EXPECT_EQ(channel.subtitle, "Connect to load channels and users");
  EXPECT_EQ(channel.target, ConversationTarget::channel(12));
  EXPECT_EQ(channel.parent, 3u);
  EXPECT_EQ(channel.position, -4);
}

TEST(Conversation, ATitleInASentenceKeepsItsOwnDirection) {
  // Names that run left to right come back without isolate marks.
  EXPECT_EQ(title_in_sentence("General"), "General");
  EXPECT_EQ(title_in_sentence("@ ann"), "@ ann");
  EXPECT_EQ(title_in_sentence("\u05e2\u05d1\u05e8\u05d9\u05ea 123 Hebrew"),
            "\u2068\u05e2\u05d1\u05e8\u05d9\u05ea 123 Hebrew\u2069");
  // The isolate opens after the "@ ", so the marker keeps its place in front of the name.
  EXPECT_EQ(title_in_sentence("@ \u0633\u0627\u0631\u0629 Sara"),
            "@ \u2068\u0633\u0627\u0631\u0629 Sara\u2069");
  // An override the name leaves open is closed inside the isolate.
  EXPECT_EQ(title_in_sentence("mal\u202Elory"), "\u2068mal\u202Elory\u202C\u2069");
}

TEST(Conversation, ANewDirectConversationTakesTheFirstFreeNegativeId) {
  // Only the ids differ between the records, since nothing else matters to the search.
  const auto with_ids = [](std::initializer_list<std::int32_t> ids) {
    std::vector<ConversationRecord> list;
    for (const std::int32_t id : ids) list.push_back(new_direct("x", {}, "k", id));
    return list;
  };
  EXPECT_EQ(free_direct_id({}), -1);
  EXPECT_EQ(free_direct_id(with_ids({0, 1, 5})), -1);
  // The order of the list plays no part, and -4 being taken does not hide the gap at -3.
  EXPECT_EQ(free_direct_id(with_ids({-2, 0, -1, -4})), -3);
  EXPECT_EQ(free_direct_id(with_ids({-1, -1, -2})), -3);
}

TEST(Conversation, NoticeRingDropsTheOldestAndIdsKeepRising) {
  auto a = new_default();
  auto b = new_channel(1, 0, "b", 0);
  // Lines "0" to "200" are one more than the ring holds, so "0" falls out and "1" becomes the
  // front.
  for (int i = 0; i < 201; ++i) push_notice(a, std::to_string(i), i, true);
  ASSERT_EQ(a.notices.size(), 200u);
  EXPECT_EQ(a.notices.front().text, "1");
  EXPECT_EQ(a.notices.back().text, "200");
  EXPECT_EQ(a.notices.back().time_ms, 200);
  for (std::size_t i = 1; i < a.notices.size(); ++i) {
    // Nothing else asks for an id while the loop above runs, so the surviving lines have
    // consecutive ids.
    EXPECT_EQ(a.notices[i].id, a.notices[i - 1].id + 1);
  }
  push_notice(b, "x", 0, false);
  // The ids go on rising from one conversation to another instead of starting again for each.
  EXPECT_GT(b.notices.back().id, a.notices.back().id);
  EXPECT_FALSE(b.notices.back().system);
}

// Builds a conversation whose lines are system ('s') or activity ('a'), with times 100 + i.
ConversationRecord lines(std::string_view kinds) {
  auto c = new_default();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    push_notice(c, "l", static_cast<std::int64_t>(100 + i), kinds[i] == 's');
  }
  return c;
}

// Starts from an empty list, so the result holds just what the call appended.
std::vector<Entry> group(const ConversationRecord& c, std::vector<std::size_t> positions,
                         std::optional<std::set<std::int64_t>> expanded = std::nullopt) {
  std::vector<Entry> out;
  group_activity_runs(c, positions, expanded, out);
  return out;
}

// Selects each of the n lines, as when nothing is filtered out.
std::vector<std::size_t> all(std::size_t n) {
  std::vector<std::size_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = i;
  return p;
}

TEST(Conversation, ActivityRuns) {
  struct Case {
    std::string_view kinds;
    std::vector<Entry> want;
  };
  // Each entry reads as kind, first line, last line and expanded. In "aasaa" the system line
  // splits the activity into two runs, and in "as" and "sa" the one activity line stays single.
  const Case cases[] = {
      {"aaas", {{R, 0, 2, false}, {S, 3, 3, false}}},
      {"as", {{S, 0, 0, false}, {S, 1, 1, false}}},
      {"sa", {{S, 0, 0, false}, {S, 1, 1, false}}},
      {"saa", {{S, 0, 0, false}, {R, 1, 2, false}}},
      {"aasaa", {{R, 0, 1, false}, {S, 2, 2, false}, {R, 3, 4, false}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(group(lines(c.kinds), all(c.kinds.size())), c.want) << c.kinds;
  }
}

TEST(Conversation, ExpandedRunListsItsLines) {
  // The activity lines are 4 to 6, with times 104 to 106.
  const auto c = lines("ssssaaas");
  EXPECT_EQ(
      group(c, {4, 5, 6}, std::set<std::int64_t>{104}),
      (std::vector<Entry>{{R, 4, 6, true}, {S, 4, 4, false}, {S, 5, 5, false}, {S, 6, 6, false}}));
  // Time 105 belongs to the middle line of the run, so it does not expand it.
  EXPECT_EQ(group(c, {4, 5, 6}, std::set<std::int64_t>{105}),
            (std::vector<Entry>{{R, 4, 6, false}}));
  EXPECT_EQ(group(c, {4, 5, 6}), (std::vector<Entry>{{R, 4, 6, false}}));
  // Appends to what the caller already has.
  std::vector<Entry> out{{S, 0, 0, false}};
  group_activity_runs(c, {7}, std::nullopt, out);
  EXPECT_EQ(out, (std::vector<Entry>{{S, 0, 0, false}, {S, 7, 7, false}}));
}

TEST(Conversation, ServerConversationKey) {
  EXPECT_EQ(client::conversation_key({}), "conversation:" + std::string(32, '0'));
  std::array<std::uint8_t, 16> id{};
  id[0] = 0xAB;
  id[15] = 0x01;
  // Each of the 16 bytes gives two lowercase digits with leading zeros kept, first byte first:
  // 0xAB opens the text as "ab" and 0x01 closes it as "01".
  EXPECT_EQ(client::conversation_key(id), "conversation:ab000000000000000000000000000001");
}

}  // namespace
}  // namespace marvek::client::conversation
