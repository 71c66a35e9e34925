/*
 * Runs the lookups on small hand-made maps, covering a known id, an unknown id and no id for
 * users, and each reason for turning down a parent channel.
 */
#include "session/connection/lookups.hpp"

#include <gtest/gtest.h>

#include "session/connection/test_support.hpp"

namespace marvek::session::connection {
namespace {

TEST(ConnectionLookups, UserAndChannelLookups) {
  const UserMap users = {{3, testing::user("ann", "k3", 30)},
                         {1, testing::user("bob", std::nullopt, 10)}};
  // Comparing addresses shows that the result is the map's own record and not a copy.
  EXPECT_EQ(user_by_session(3, users), &users.at(3));
  EXPECT_EQ(user_by_session(2, users), nullptr);
  EXPECT_EQ(user_by_session(std::nullopt, users), nullptr);
  EXPECT_EQ(clone_user(std::nullopt, users), ClonedUser(NoSessionGiven{}));
  EXPECT_EQ(clone_user(2, users), ClonedUser(SessionNotFound{2}));
  EXPECT_EQ(clone_user(1, users), ClonedUser(users.at(1)));
  EXPECT_EQ(user_presence(3, users), (std::pair<std::uint32_t, std::uint64_t>{3, 30}));
  EXPECT_FALSE(user_presence(4, users));

  const ChannelMap channels = {{0, testing::channel(1)}, {5, testing::channel(2)}};
  // Channel 0 is a known parent and differs from 5, so all three conditions hold; each case below
  // breaks just one of them.
  EXPECT_EQ(valid_parent(true, 0, channels, 5), (std::pair<bool, std::uint32_t>{true, 0}));
  EXPECT_EQ(valid_parent(true, 5, channels, 5), (std::pair<bool, std::uint32_t>{false, 5}));
  EXPECT_EQ(valid_parent(true, 9, channels, 5), (std::pair<bool, std::uint32_t>{false, 9}));
  // Channel 0 is in the map, so only the missing parent makes this false.
  EXPECT_EQ(valid_parent(false, 0, channels, 5), (std::pair<bool, std::uint32_t>{false, 0}));
}

}  // namespace
}  // namespace marvek::session::connection
