/*
 * Takes the channel through filling, draining and closing from either end. The first test runs on
 * one thread, so the order of calls alone fixes each result. The second puts a sender on another
 * thread and polls the channel's own count of blocked senders, so that each step starts only once
 * that sender is really waiting.
 */
#include "media-worker/channel/bounded.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "media-worker/testing/pipes.hpp"

namespace marvek::media_worker::channel {
namespace {

using testing::eventually;

TEST(BoundedChannel, KeepsOrderAndRefusesWhenFullOrClosed) {
  auto [sender, receiver] = bounded<int>(2);
  EXPECT_EQ(sender.try_send(1), TrySend::Sent);
  EXPECT_TRUE(sender.send(2));
  EXPECT_EQ(sender.try_send(3), TrySend::Full);
  EXPECT_EQ(receiver.receive(), 1);
  // Taking 1 left head at 1 and count at 1, so 4 lands in slot (1 + 1) % 2 = 0.
  EXPECT_EQ(sender.try_send(4), TrySend::Sent);  // the ring wraps
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 4);
  auto timed = receiver.receive_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(timed.message);
  EXPECT_FALSE(timed.closed);

  {
    Sender<int> copy = sender;
    EXPECT_EQ(copy.try_send(5), TrySend::Sent);
  }
  { [[maybe_unused]] Sender<int> last = std::move(sender); }
  // What is queued still arrives after the last sender is gone.
  EXPECT_EQ(receiver.receive(), 5);
  // Returns at once: the moved-from sender holds no state, so the sender count is already 0.
  EXPECT_FALSE(receiver.receive());
  EXPECT_TRUE(receiver.receive_for(std::chrono::seconds(5)).closed);
}

TEST(BoundedChannel, ABlockedSenderWaitsForRoomOrForTheReceiverToGo) {
  auto [sender, receiver] = bounded<int>(1);
  ASSERT_TRUE(sender.send(1));
  bool second = false;
  std::thread blocked([&, s = sender]() mutable { second = s.send(2); });
  // Receiving earlier could free the slot before the thread reached send, and its wait would go
  // untested.
  ASSERT_TRUE(eventually([&] { return receiver.blocked_senders() == 1; }));
  EXPECT_EQ(receiver.receive(), 1);
  blocked.join();
  EXPECT_TRUE(second);
  EXPECT_EQ(receiver.receive(), 2);

  ASSERT_TRUE(sender.send(3));
  bool refused = true;
  std::thread gone([&, s = sender]() mutable { refused = !s.send(4); });
  ASSERT_TRUE(eventually([&] { return receiver.blocked_senders() == 1; }));
  { [[maybe_unused]] auto dropped = std::move(receiver); }
  gone.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(sender.try_send(5), TrySend::Closed);
}

}  // namespace
}  // namespace marvek::media_worker::channel
