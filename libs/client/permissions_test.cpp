/*
 * Walks one connection state from nothing cached to a refusing and then a granting entry for the
 * same channel.
 */
#include "client/permissions.hpp"

#include <gtest/gtest.h>

namespace marvek::client::native {
namespace {

namespace connection = session::connection;

TEST(Permissions, WritingNeedsWriteOrTextMessageWhereAnythingIsCached) {
  connection::ConnectionState state;
  state.channels[3].id = 3;
  state.users[8].channel = 3;
  EXPECT_TRUE(permissions::can_write_to(state, 0, 3));
  EXPECT_TRUE(permissions::can_write_to(state, 1, 8));
  EXPECT_FALSE(permissions::can_write_to(state, 0, 4));
  EXPECT_FALSE(permissions::can_write_to(state, 2, 3));
  // User 8 is in channel 3, so this entry decides for both kinds; 0x4 holds neither accepted bit.
  state.permissions[3] = 0x4;
  EXPECT_FALSE(permissions::can_write_to(state, 1, 8));
  state.permissions[3] = 0x200;
  EXPECT_TRUE(permissions::can_write_to(state, 0, 3));
}

}  // namespace
}  // namespace marvek::client::native
