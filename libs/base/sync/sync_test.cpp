/*
 * Checks the channel, oneshot, notify and task slot primitives, partly with scripted steps on one
 * thread, partly with a random run against a plain deque, and partly with threads that park and
 * are woken. Tests that drain a channel to its end give each producer thread its own copy of the
 * sender and then drop the test's copy, because Closed arrives only when no sender is left.
 * Threads are joined before the final counts are compared, so those checks see finished work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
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

// With room for two, the third string is refused as Full and comes back inside the error, so a
// caller can keep it and try again.
TEST(Channel, TrySendTellsFullFromClosedAndHandsTheItemBack) {
  auto [tx, rx] = channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().error.kind(), Kind::Full);
  EXPECT_EQ(full.error().item, "c");
  EXPECT_EQ(rx.try_recv().value(), "a");
  // Receiving "a" freed one slot, so the string taken back out of the error now fits.
  ASSERT_TRUE(tx.try_send(std::move(full.error().item)));
  EXPECT_EQ(rx.size(), 2u);

  // "b" and "c" still fill the buffer here, yet the next send must say Closed: a missing receiver
  // outranks a full buffer.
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
  // A copied sender counts on its own, so resetting the first one below leaves the channel open.
  Sender<int> second = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(second.try_send(2));
  tx.reset();
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::Empty);  // one sender is left
  ASSERT_TRUE(second.try_send(3));
  // The last sender goes while 3 is still buffered: the item must come out first, and Closed only
  // after it.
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
  // While this sender lived, the receive loop below would wait for more items after both producers
  // had finished.
  tx.reset();
  // Producer 0 sends 0 to 4999 and producer 1 sends 5000 to 9999, so dividing by kItems names the
  // sender: 7321 / 5000 is 1. Each entry starts one below its sender's first item, so that item
  // passes the check too.
  std::vector<int> last{-1, kItems - 1};
  int received = 0;
  for (auto r = recv_blocking(rx); r; r = recv_blocking(rx)) {
    const int p = *r / kItems;
    EXPECT_GT(*r, last[p]);  // each sender's items in its order
    last[p] = *r;
    ++received;
  }
  for (auto& t : producers) t.join();
  // Values that strictly rise within each sender's range, together with the full count, mean that
  // each item arrived exactly once.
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
  // Gives the thread time to fill its role and park; a slow thread has not set the flag either, so
  // the check below holds in both cases.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent);
  // Frees the only slot. Once `sent` is true, 2 occupies it again, so the thread's next send has
  // no room.
  EXPECT_EQ(rx.try_recv().value(), 1);
  while (!sent) std::this_thread::yield();
  // Time for the thread to park on 3. If the receiver goes before that, the send still ends with
  // Closed and 3 handed back.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.reset();
  t.join();
}

// Random single-threaded runs against a plain bounded deque: every result, handed-back item
// and size as the deque and the sender and receiver counts say.
TEST(Channel, RandomRunsMatchABoundedQueue) {
  // A fixed seed, so a failing run can be repeated step by step.
  std::mt19937 rng(24);
  for (int run = 0; run < 400; ++run) {
    const std::size_t capacity = 1 + rng() % 5;
    auto [first, rx] = channel<int>(capacity);
    std::vector<Sender<int>> senders;
    senders.push_back(std::move(first));
    std::deque<int> model;
    bool receiver = true;
    // Numbers attempted sends, refused ones included, so no two items are alike and a wrong one
    // handed back is noticed.
    int next = 0;
    for (int step = 0; step < 200; ++step) {
      // Of 16 values, 0 to 6 send, 7 to 12 receive, 13 copies a sender, 14 drops one, and 15 drops
      // the receiver one time in eight. When no sender is left, 0 to 6 fall through to receiving.
      const unsigned op = rng() % 16;
      if (op < 7 && !senders.empty()) {
        Sender<int>& tx = senders[rng() % senders.size()];
        const int item = next++;
        auto r = tx.try_send(item);
        if (!receiver) {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().error.kind(), Kind::Closed);
          EXPECT_EQ(r.error().item, item);
        } else if (model.size() == capacity) {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().error.kind(), Kind::Full);
          EXPECT_EQ(r.error().item, item);
        } else {
          ASSERT_TRUE(r);
          model.push_back(item);
        }
      } else if (op < 13 && receiver) {
        auto r = rx.try_recv();
        if (!model.empty()) {
          ASSERT_TRUE(r);
          EXPECT_EQ(*r, model.front());
          model.pop_front();
        } else {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().kind(), senders.empty() ? Kind::Closed : Kind::Empty);
        }
      } else if (op == 13 && !senders.empty()) {
        senders.push_back(senders[rng() % senders.size()]);
      } else if (op == 14 && !senders.empty()) {
        senders.erase(senders.begin() + static_cast<std::ptrdiff_t>(rng() % senders.size()));
      } else if (op == 15 && rng() % 8 == 0) {
        // Can run again after the receiver has gone, so a second reset must be harmless. Buffered
        // items go with the receiver, hence the emptied model.
        rx.reset();
        receiver = false;
        model.clear();
      }
      if (receiver) {
        ASSERT_EQ(rx.size(), model.size());
      }
      for (auto& tx : senders) {
        ASSERT_EQ(tx.is_closed(), !receiver);
      }
    }
  }
}

// Several senders, small buffers, a receiver that parks both through the blocking calls and
// through its wait point: no item is lost, doubled or reordered per sender, and nobody hangs.
TEST(Channel, StressedParkingLosesNoItemAndNoWake) {
  constexpr int kSenders = 3;
  constexpr int kItems = 4000;
  for (const std::size_t capacity : {1u, 2u, 3u, 64u}) {
    auto [tx, rx] = channel<int>(capacity);
    std::vector<std::thread> producers;
    for (int p = 0; p < kSenders; ++p) {
      producers.emplace_back([p, tx]() mutable {
        for (int i = 0; i < kItems; ++i) {
          int item = p * kItems + i;
          // Even items use the blocking send and odd ones try, wait and try again, so both ways of
          // parking compete for the same slots.
          if (i % 2 == 0) {
            ASSERT_TRUE(send_blocking(tx, item));
            continue;
          }
          for (auto r = tx.try_send(std::move(item)); !r; r = tx.try_send(std::move(item))) {
            ASSERT_EQ(r.error().error.kind(), Kind::Full);
            // The refused item was moved away, so it has to be taken back before the next try.
            item = r.error().item;
            // Parking is refused when room has appeared since the failed try, so that room is not
            // missed. Another producer may still take it first, hence the loop.
            wait_blocking(tx.writable());
          }
        }
      });
    }
    tx.reset();
    std::vector<int> last(kSenders, -1);
    int received = 0;
    for (;;) {
      // Empty leaves `received` unchanged, so after a wait the same kind of receive is tried
      // again.
      auto r = received % 3 == 0 ? recv_blocking(rx) : rx.try_recv();
      if (!r && r.error().kind() == Kind::Empty) {
        wait_blocking(rx.readable());
        continue;
      }
      if (!r) break;
      const int p = *r / kItems;
      // Exactly one more than the last, not just greater: a lost, doubled or reordered item fails
      // at once.
      ASSERT_EQ(*r % kItems, last[p] + 1) << "capacity " << capacity;
      last[p] = *r % kItems;
      ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, kSenders * kItems);
  }
}

// A receiver that goes while senders are sending and parked: each item is received, handed
// back or dropped exactly once, dropping the items that hold a sender of this same channel
// does not deadlock, and every parked sender comes back with Closed.
TEST(Channel, AReceiverGoingMidStreamDropsEveryItemOnce) {
  // The shared token counts the items still alive. Every fifth item also carries a sender of its
  // own channel, so destroying it enters that channel again.
  struct Item {
    std::shared_ptr<int> token;
    std::optional<Sender<Item>> loop;
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    const auto token = std::make_shared<int>(0);
    auto [tx, rx] = channel<Item>(1 + rng() % 4);
    std::atomic<int> handed_back{0}, sent{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([&, tx]() mutable {
        // No upper limit: a producer leaves only when its send fails, which is why exactly three
        // items are handed back.
        for (int i = 0;; ++i) {
          Item item{token, i % 5 == 0 ? std::optional<Sender<Item>>(tx) : std::nullopt};
          auto r = send_blocking(tx, std::move(item));
          if (!r) {
            EXPECT_EQ(r.error().error.kind(), Kind::Closed);
            EXPECT_EQ(r.error().item.token, token);
            ++handed_back;
            return;
          }
          ++sent;
        }
      });
    }
    tx.reset();
    const int keep = static_cast<int>(rng() % 200);
    for (int i = 0; i < keep; ++i) ASSERT_TRUE(recv_blocking(rx));
    rx.reset();
    for (auto& t : producers) t.join();
    EXPECT_EQ(handed_back, 3);
    // Items that were buffered when the receiver went count as sent but were never received, so
    // `sent` may exceed `keep`.
    EXPECT_GE(sent, keep);
    // The threads capture the token by reference, so only items add to its count.
    EXPECT_EQ(token.use_count(), 1) << "an item was kept after its channel closed";
  }
}

// A sender whose item throws while it moves in loses only that item; the channel goes on.
TEST(Channel, AnItemThatThrowsMovingInLeavesTheChannelWorking) {
  // Counts down on each move and throws on reaching zero, which also disarms it. It is static
  // because a local struct cannot use the function's automatic variables.
  static int moves_until_throw = 0;
  struct Fragile {
    int value;
    explicit Fragile(int v) : value(v) {}
    Fragile& operator=(Fragile&&) = default;
    Fragile(Fragile&& o) : value(o.value) {
      if (moves_until_throw > 0 && --moves_until_throw == 0) throw std::runtime_error("move");
    }
  };
  auto [tx, rx] = channel<Fragile>(1);
  moves_until_throw = 1;  // the move into the buffer
  EXPECT_THROW((void)tx.try_send(Fragile(1)), std::runtime_error);
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::Empty);
  // With a capacity of one, this fits only if the failed send gave its slot back.
  ASSERT_TRUE(tx.try_send(Fragile(2)));
  EXPECT_EQ(rx.try_recv().value().value, 2);
  moves_until_throw = 1;
  // This thread may already be parked when the send of 3 throws; it must stay able to receive 4.
  std::thread t([&] { EXPECT_EQ(recv_blocking(rx).value().value, 4); });
  EXPECT_THROW((void)tx.try_send(Fragile(3)), std::runtime_error);
  ASSERT_TRUE(send_blocking(tx, Fragile(4)));
  t.join();
}

TEST(Oneshot, CarriesOneValueOrTellsTheSenderWentAway) {
  {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_EQ(rx.try_recv().error().kind(), Kind::Empty);
    // Sending consumes the sender, hence the call on an rvalue.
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
  // A wake only says that a permit may be there, so the thread tries again. If notify() comes
  // before it parks, the permit is kept and it does not hang.
  std::thread t([&] {
    while (!n.try_acquire()) wait_blocking(n.ready());
    ++woken;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  n.notify();
  t.join();
  EXPECT_EQ(woken, 1);
}

// Acts as a task handle whose destructor counts a cancellation. Moving leaves the source's pointer
// null, so only the final owner counts.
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
  // The handle is moved on its way into the slot, and each move empties the source's callback, so
  // clearing runs it once. `cancels` is declared before the slot and so outlives the callback's
  // reference to it.
  remote.set(RemoteTask<int>(std::move(rx), [&] { ++cancels; }));
  remote.clear();
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace marvek::sync
