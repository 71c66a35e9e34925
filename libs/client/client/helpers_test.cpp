/*
 * Exercises both helpers on hand-built entries, including repeated calls and an own user who is
 * not yet known.
 */
#include "client/client/helpers.hpp"

#include <gtest/gtest.h>

#include "session/connection/test_support.hpp"

namespace marvek::client::client {
namespace {

TEST(ModelHelpers, EndOwnTargetItemsTellsTheDesktopOnce) {
  ServerEntry e;
  e.id = "s";
  std::vector<ConnectionNotice> notices;
  end_own_target_items(e, notices);
  EXPECT_TRUE(notices.empty());
  e.own_target_name = "Whisper group";
  end_own_target_items(e, notices);
  EXPECT_FALSE(e.own_target_name);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, ConnectionNotice::Kind::TargetedItems);
  EXPECT_EQ(notices[0].server_id, "s");
  EXPECT_EQ(notices[0].reason, 0);
  EXPECT_TRUE(notices[0].text.empty());
  EXPECT_TRUE(notices[0].items.empty());
  // The first call cleared the name, so the count stays at 1.
  end_own_target_items(e, notices);
  EXPECT_EQ(notices.size(), 1u);
}

TEST(ModelHelpers, SendMetadataTakesTheOwnUserWhenKnown) {
  ServerEntry e;
  e.generation = 4;
  // Session 2 stands before session 1, so sorting the receivers would fail the comparison.
  const std::vector<ReceiverAuthority> a{{2, 20}, {1, 10}};
  const std::vector<ReceiverAuthority> b{{3, 30}};
  auto m = capture_send_metadata(e, a, b);
  EXPECT_EQ(m, (SendMetadata{4, 0, 0, 0, a, b}));

  // A session number alone is not enough: it stays out of the metadata too.
  e.own_session = 7;  // not in the user map yet
  EXPECT_EQ(capture_send_metadata(e, {}, {}), (SendMetadata{4, 0, 0, 0, {}, {}}));

  auto me = session::connection::testing::user("me", "h", 99);
  me.session = 7;
  // The stamp 99 becomes the own authority once the map holds session 7.
  e.users[7] = me;
  EXPECT_EQ(capture_send_metadata(e, a, {}), (SendMetadata{4, 7, 99, 0, a, {}}));
}

}  // namespace
}  // namespace marvek::client::client
