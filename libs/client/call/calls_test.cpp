/*
 * Covers the ring's limit and the waking of subscribers when the status text changes.
 */
#include "client/call/calls.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace marvek::client::call {
namespace {

TEST(EndedCalls, ASixtyFifthDropsTheOldest) {
  client::ServerEntry entry;
  // Links 0 to 64 make 65 calls, so link0 falls out. Even numbers are own calls and odd ones
  // received, which makes link1 at the front a received call with authority 7.
  for (int i = 0; i < 65; ++i) {
    push_ended_call(entry, "link" + std::to_string(i), client::ConversationTarget::channel(1),
                    i % 2 == 0 ? EndedCall::Origin::Own : EndedCall::Origin::Received, 7);
  }
  ASSERT_EQ(entry.ended_calls.size(), 64u);
  EXPECT_EQ(entry.ended_calls.front().link, "link1");
  EXPECT_EQ(entry.ended_calls.front().sender_authority, 7u);
  EXPECT_EQ(entry.ended_calls.back().link, "link64");
  EXPECT_EQ(entry.ended_calls.back().origin, EndedCall::Origin::Own);
  EXPECT_EQ(entry.ended_calls.back().sender_authority, 0u);  // an own call has no sender
}

TEST(CallStatusText, WakesEveryWaiter) {
  SharedCallState state;
  auto first = state.subscribe();
  auto second = state.subscribe();
  std::thread writer([&] { set_call_status_text(state, "Waiting for video"); });
  writer.join();
  EXPECT_TRUE(first.try_acquire());
  EXPECT_TRUE(second.try_acquire());
  // One change leaves one wake-up per subscriber, and the first check has already used it.
  EXPECT_FALSE(first.try_acquire());
  EXPECT_EQ(state.status_text(), "Waiting for video");
}

}  // namespace
}  // namespace marvek::client::call
