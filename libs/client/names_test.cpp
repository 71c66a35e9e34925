/*
 * Checks the nickname functions and several small client lookups: users by name, conversation and
 * storage keys, and a user's local volume and mute. Records, maps and settings are built in place
 * and handed straight to the functions, so no client or connection has to run.
 */
#include "client/names.hpp"

#include <gtest/gtest.h>

#include "client/client.hpp"
#include "client/native.hpp"
#include "client/search/users.hpp"
#include "core/ids.hpp"
#include "session/connection/test_support.hpp"

namespace marvek::client {
namespace {

using session::connection::UserMap;
using session::connection::UserRecord;

using session::connection::testing::user;

TEST(Nicknames, ShownAndUnderlyingNames) {
  // The entry "same" repeats bob's own name. display_name therefore leaves his second name empty,
  // the same result as for carol, who has no key.
  const names::NicknameMap nicknames = {{"a", "Alice"}, {"same", "bob"}};
  const UserRecord alice = user("al", "a", 1);
  const UserRecord bob = user("bob", "same", 2);
  const UserRecord carol = user("carol", std::nullopt, 3);
  EXPECT_TRUE(names::has_nickname(std::string("a"), nicknames));
  EXPECT_FALSE(names::has_nickname(std::string("b"), nicknames));
  EXPECT_FALSE(names::has_nickname(std::nullopt, nicknames));
  EXPECT_EQ(names::nickname_or_name(alice, nicknames), "Alice");
  EXPECT_EQ(names::nickname_or_name(carol, nicknames), "carol");
  EXPECT_EQ(names::display_name(alice, nicknames),
            (std::pair<std::string, std::string>{"Alice", "al"}));
  EXPECT_EQ(names::display_name(bob, nicknames), (std::pair<std::string, std::string>{"bob", ""}));
  EXPECT_EQ(names::display_name(carol, nicknames),
            (std::pair<std::string, std::string>{"carol", ""}));
}

TEST(Nicknames, MentionSpans) {
  // The nickname under R opens a right-to-left override and never closes it. The last case expects
  // U+202C to close it and the pair U+2068 and U+2069 to isolate the whole nickname.
  const names::NicknameMap nicknames = {{"A", "Ann"}, {"B", "Bea"}, {"R", "\u202Enick"}};
  struct Case {
    std::string text;
    std::vector<names::MentionSpan> spans;
    std::string want;
  };
  // Offsets count bytes of the original text and ends are exclusive. In the first case "bo" is
  // still 13 to 15, although "Ann" has by then made the output one byte longer. \xC3\xA4 is one
  // character of two bytes, so offset 1 falls inside it, while 0 to 2 covers it whole.
  const Case cases[] = {
      {"hello al and bo!", {{"A", 6, 8}, {"B", 13, 15}}, "hello Ann and Bea!"},
      {"alice", {{"A", 0, 5}, {"B", 3, 8}}, "Ann"},        // second starts inside the first
      {"abcdefgh", {{"A", 0, 5}, {"B", 3, 8}}, "Annfgh"},  // and is skipped
      {"xy", {{std::nullopt, 0, 1}, {"C", 0, 1}}, "xy"},   // no key, no nickname
      {"xy", {{"A", 1, 3}}, "xy"},                         // beyond the text
      {"xy", {{"A", 2, 1}}, "xy"},                         // end before start
      {"xy", {{"A", 2, 2}}, "xyAnn"},                      // empty span at the end
      {"\xC3\xA4x", {{"A", 1, 3}}, "\xC3\xA4x"},           // inside a character
      {"\xC3\xA4x", {{"A", 0, 2}}, "Annx"},
      {"ab", {{"B", 1, 2}, {"A", 0, 1}}, "aBea"},  // out of order: the later one is skipped
      // An override in a nickname stops at its end: the sentence after it keeps its order.
      {"al left", {{"R", 0, 2}}, "\u2068\u202Enick\u202C\u2069 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names::apply_nicknames(c.text, c.spans, nicknames), c.want) << c.text;
  }
}

TEST(ClientLookups, UserByName) {
  const UserMap users = {{9, user("sam", std::nullopt, 0)},
                         {4, user("sam", std::nullopt, 1)},
                         {5, user("Sam", std::nullopt, 2)}};
  // Two users are called "sam", and the one with id 4 is found although id 9 is listed first.
  // Comparing addresses shows that the result points into the map and is no copy.
  EXPECT_EQ(search::user_by_name("sam", users, nullptr), &users.at(4));
  // Case counts here, unlike in names::mentions_name.
  EXPECT_EQ(search::user_by_name("Sam", users, nullptr), &users.at(5));
  const UserRecord me = user("me", std::nullopt, 3);
  // This user is not in the map and is found only through the third argument.
  EXPECT_EQ(search::user_by_name("me", users, &me), &me);
  EXPECT_EQ(search::user_by_name("nobody", users, &me), nullptr);
}

TEST(ClientLookups, TextsAndKeys) {
  EXPECT_EQ(client::join_with_space("Muted", std::nullopt), "Muted");
  EXPECT_EQ(client::join_with_space("Muted", std::string("(by x)")), "Muted (by x)");
  EXPECT_EQ(client::conversation_key({}), "conversation:" + std::string(32, '0'));

  core::servers::ServerBookmark bookmark;
  bookmark.host = "h";
  bookmark.port = 1;
  const native::ConversationId one{1}, two{2};
  const std::map<native::ConversationId, std::string> keys = {{one, "direct:abc"}};
  // With no second argument there is no pair at all, even though the map holds a key for this
  // conversation.
  EXPECT_FALSE(native::storage_keys(bookmark, std::nullopt, one, keys));
  const auto stored = native::storage_keys(bookmark, std::string("d"), one, keys);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, core::ids::server_key(bookmark, "d"));
  EXPECT_EQ(stored->second, "direct:abc");
  // Conversation two has no entry in keys, so the key derived from its id is used instead.
  EXPECT_EQ(native::storage_keys(bookmark, std::string("d"), two, keys)->second,
            client::conversation_key(two));

  settings::SharedSettings shared;
  shared.value.user_volumes = {{"k", 0.5f}};
  shared.value.local_mutes = {"m"};
  // The pair is the mute and the volume. Each is looked up separately: "k" has a volume and no
  // mute, "m" a mute and no volume, so it keeps 1.0. A user with no key gets both defaults.
  EXPECT_EQ(native::user_volume_locked(std::nullopt, "s", shared), (std::pair{false, 1.0f}));
  EXPECT_EQ(native::user_volume_locked(std::string("k"), "s", shared), (std::pair{false, 0.5f}));
  EXPECT_EQ(native::user_volume_locked(std::string("m"), "s", shared), (std::pair{true, 1.0f}));
}

}  // namespace
}  // namespace marvek::client
