#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "base/sync/oneshot.hpp"
#include "base/sync/remote_task.hpp"
#include "base/sync/task_slot.hpp"

namespace marvek::sync {
namespace {

using Kind = ChannelError::Kind;

TEST(Channel, TrySendTellsFullFromClosedAndHandsTheItemBack) {
  auto [tx, rx] = channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().error.kind(), Kind::Full);
  EXPECT_EQ(full.error().item, "c");
  EXPECT_EQ(rx.try_recv().value(), "a");
  ASSERT_TRUE(tx.try_send(std::move(full.error().item)));
  EXPECT_EQ(rx.size(), 2u);

  rx.reset();
  auto closed = tx.try_send("d");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error.kind(), Kind::Closed);
  EXPECT_EQ(closed.error().item, "d");
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(ChannelError::closed().message(), "channel closed");
}

TEST(Channel, BufferedItemsArriveAfterTheLastSenderThenTheEnd) {
  auto [tx, rx] = channel<int>(8);
  Sender<int> second = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(second.try_send(2));
  tx.reset();
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::Empty);  // one sender is left
  ASSERT_TRUE(second.try_send(3));
  second.reset();
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::Closed);
}

TEST(Channel, ThreadsParkUntilRoomOrItemsAndDrainEverythingInOrder) {
  constexpr int kItems = 5000;
  auto [tx, rx] = channel<int>(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(send_blocking(tx, p * kItems + i));
    });
  }
  tx.reset();
  std::vector<int> last{-1, kItems - 1};
  int received = 0;
  for (auto r = recv_blocking(rx); r; r = recv_blocking(rx)) {
    const int p = *r / kItems;
    EXPECT_GT(*r, last[p]);  // each sender's items in its order
    last[p] = *r;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, 2 * kItems);
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::Closed);
}

TEST(Channel, AParkedSenderResumesWhenRoomFreesAndFailsWhenTheReceiverGoes) {
  auto [tx, rx] = channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::atomic<bool> sent{false};
  std::thread t([&, s = tx]() mutable {
    ASSERT_TRUE(send_blocking(s, 2));  // parks: the buffer is full
    sent = true;
    auto r = send_blocking(s, 3);  // parks again, until the receiver goes
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.kind(), Kind::Closed);
    EXPECT_EQ(r.error().item, 3);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.try_recv().value(), 1);
  while (!sent) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.reset();
  t.join();
}

TEST(Oneshot, CarriesOneValueOrTellsTheSenderWentAway) {
  {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_EQ(rx.try_recv().error().kind(), Kind::Empty);
    std::thread t([s = std::move(tx)]() mutable { ASSERT_TRUE(std::move(s).send("done")); });
    wait_blocking(rx.ready());
    EXPECT_EQ(rx.try_recv().value(), "done");
    t.join();
  }
  {
    auto [tx, rx] = oneshot<int>();
    tx.reset();
    EXPECT_EQ(rx.try_recv().error().kind(), Kind::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    rx.reset();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(std::move(tx).send(5).error().item, 5);
  }
}

TEST(Notify, KeepsAtMostOnePermit) {
  Notify n;
  EXPECT_FALSE(n.try_acquire());
  n.notify();  // nobody waits: kept
  EXPECT_TRUE(n.try_acquire());
  EXPECT_FALSE(n.try_acquire());
  n.notify();
  n.notify();  // two raises, one permit
  EXPECT_TRUE(n.try_acquire());
  EXPECT_FALSE(n.try_acquire());

  std::atomic<int> woken{0};
  std::thread t([&] {
    while (!n.try_acquire()) wait_blocking(n.ready());
    ++woken;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  n.notify();
  t.join();
  EXPECT_EQ(woken, 1);
}

struct Cancellable {
  std::shared_ptr<int> cancelled;
  Cancellable(Cancellable&& o) noexcept : cancelled(std::move(o.cancelled)) {}
  explicit Cancellable(std::shared_ptr<int> c) : cancelled(std::move(c)) {}
  ~Cancellable() {
    if (cancelled) ++*cancelled;
  }
};

TEST(TaskSlot, ReplacingOrEmptyingCancelsAtOnce) {
  auto first = std::make_shared<int>(0), second = std::make_shared<int>(0);
  TaskSlot<Cancellable> slot;
  slot.set(Cancellable(first));
  EXPECT_EQ(*first, 0);
  slot.set(Cancellable(second));
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 0);
  slot.clear();
  EXPECT_EQ(*second, 1);
  EXPECT_FALSE(slot.has_task());

  // A remote task's handle cancels through the same rule.
  int cancels = 0;
  auto [tx, rx] = oneshot<int>();
  TaskSlot<RemoteTask<int>> remote;
  remote.set(RemoteTask<int>(std::move(rx), [&] { ++cancels; }));
  remote.clear();
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace marvek::sync
