/*
 * Pins the exact frames the senders queue, the pacing arithmetic of the estimate, and the nested
 * record lengths. Times are fixed offsets passed in by hand, so no test sleeps or reads a real
 * clock.
 */
#include "session/proto/send.hpp"

#include <gtest/gtest.h>

#include "session/proto/wire.hpp"

namespace marvek::session::proto {
namespace {

using namespace std::chrono_literals;

TEST(Senders, AppendTheirFramesInOrderAndCountOnlyThePacedKinds) {
  const auto t0 = MonotonicClock::time_point{} + 1000s;
  ConnectionState state(t0);
  send_crypt_setup(state, CryptSetup{});
  send_relay_only(state, false);
  send_relay_only(state, true);
  ChannelRemove remove;
  send_channel_remove(state, remove);
  send_ping(state, Ping{});
  EXPECT_EQ(state.send_rate.level, 0.0);

  UserState user;
  user.self_mute = true;
  send_user_state(state, user, t0);
  send_channel_state(state, ChannelState{}, t0);
  Acl acl;
  acl.channel_id = 4;
  acl.query = true;
  send_acl(state, acl, t0);
  // All three share t0, so nothing drains between them and the sum is exact.
  EXPECT_EQ(state.send_rate.level, 3.0);

  // Each key byte is field number × 8 plus wire type, so 0x48 0x01 is field 9 set to 1. The
  // default ChannelRemove still writes its zero, while the default ChannelState has an empty body.
  const std::vector<connection::OutgoingFrame> expected = {
      {15, {}},          {0x4E36, {}}, {0x4E36, {0x08, 0x01}},         {6, {0x08, 0x00}}, {3, {}},
      {9, {0x48, 0x01}}, {7, {}},      {13, {0x08, 0x04, 0x28, 0x01}},
  };
  EXPECT_EQ(std::vector<connection::OutgoingFrame>(state.outgoing.begin(), state.outgoing.end()),
            expected);
}

TEST(SendRateEstimate, FourPassAtOnceThenOneEveryOneAndAQuarterSeconds) {
  const auto t0 = MonotonicClock::time_point{} + 1000s;
  auto estimate = SendRateEstimate::created_at(t0);
  // The gate sees levels 0, 1, 2 and 3; the last just fits, as 3 + 1 equals the allowance of 4.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(estimate.gate(t0)) << i;
    estimate.update(t0);
  }
  EXPECT_FALSE(estimate.gate(t0));
  estimate.update(t0);  // a fifth, sent regardless
  EXPECT_EQ(estimate.level, 5.0);
  EXPECT_FALSE(estimate.gate(t0));
  EXPECT_EQ(estimate.next_permitted(), t0 + 2500ms + 1ms);  // (6 - 4) / 0.8

  // Paced from a full bucket: the gate opens exactly at each permitted time, 1.25 s apart.
  auto paced = SendRateEstimate::created_at(t0);
  for (int i = 0; i < 4; ++i) paced.update(t0);
  auto now = t0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(paced.gate(now));
    const auto next = paced.next_permitted();
    // Two milliseconds earlier is one short of the full drain, because next_permitted() adds one.
    EXPECT_FALSE(paced.gate(next - 2ms));
    now = next;
    ASSERT_TRUE(paced.gate(now));
    // In the first round 4 - 0.8 × 1.251 leaves 2.9992, so this gives 3.9992 and the next wait is
    // 1.249 s plus 1 ms.
    paced.update(now);
  }
  // The first wait carries the extra millisecond; later ones absorb it.
  EXPECT_NEAR(std::chrono::duration<double>(now - t0).count(), 1.251 + 2 * 1.25, 1e-6);

  auto drained = SendRateEstimate::created_at(t0);
  drained.level = 2.0;
  // Ten seconds could drain 8.0, but the level stops at zero before the message adds 1.0.
  drained.update(t0 + 10s);
  EXPECT_EQ(drained.level, 1.0);
  // A clock that stepped back counts as no time.
  drained.update(t0);
  EXPECT_EQ(drained.level, 2.0);
}

TEST(Senders, NestedLengthsMatchTheirEncoding) {
  ChanGroup group;
  group.name = "admin";
  group.inherit = true;
  // The values take varints of 1, 2 and 3 bytes, each with its own key byte, hence 2 + 3 + 4
  // below.
  group.add = {1, 300, 70000};
  EXPECT_EQ(chan_group_encoded_len(group), wire::encode(group).size());
  EXPECT_EQ(chan_group_encoded_len(group), 7 + 2 + 2 + 3 + 4u);
  BanEntry ban;
  ban.address = Bytes(16, 0);
  ban.mask = 128;
  ban.duration = 0;
  // The address is 16 bytes plus key and length, 128 needs a two-byte varint, and the zero
  // duration is still written.
  EXPECT_EQ(ban_entry_encoded_len(ban), 18 + 3 + 2u);
}

}  // namespace
}  // namespace marvek::session::proto
