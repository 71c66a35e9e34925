/*
 * Checks that UI tasks waiting on channels, notifies and oneshots wake when another thread acts,
 * and that dropping a task destroys its frame at once. The executor runs on the test's thread, so
 * results written by tasks are read there without a lock. Where the other thread's timing is open,
 * run_until keeps the executor going.
 */
#include "ui/async/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/sync/task_slot.hpp"
#include "ui/headless.hpp"

namespace marvek::ui {
namespace {

using namespace std::chrono_literals;

// Runs the manual executor until `done` holds, for at most a few seconds of real time: the
// wake-ups come from other threads.
template <class F>
bool run_until(ManualExecutor& ex, F done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // Sleeps only when nothing was ready, so a burst of wake-ups is handled without delay.
    if (ex.run_until_parked() == 0) std::this_thread::sleep_for(100us);
  }
  return true;
}

// Sets a flag when the frame holding it is destroyed.
struct FrameGone {
  bool* flag;
  ~FrameGone() { *flag = true; }
};

TEST(UiWait, AReceiverIsWokenFromAnotherThreadAndSeesTheEnd) {
  ManualExecutor ex;
  // Room for 2 items against 100 sent makes the producer depend on the consumer's progress.
  auto [tx, rx] = sync::channel<int>(2);
  std::vector<int> got;
  bool ended = false;
  auto consume = [](sync::Receiver<int>& r, std::vector<int>& out, bool& end) -> Task<void> {
    while (std::optional<int> v = co_await recv(r)) out.push_back(*v);
    end = true;
  };
  Task<void> t = spawn(ex, consume(rx, got, ended));
  ex.run_until_parked();
  // The thread owns the only sender, so its end closes the channel; recv then yields nothing and
  // the consumer's loop stops.
  std::thread producer([s = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sync::send_blocking(s, i));
  });
  ASSERT_TRUE(run_until(ex, [&] { return ended; }));
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 99);
}

TEST(UiWait, AParkedSenderResumesWhenAnotherThreadMakesRoom) {
  ManualExecutor ex;
  auto [tx, rx] = sync::channel<int>(1);
  int sent = 0;
  auto produce = [](sync::Sender<int>& s, int& count) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      if (co_await send(s, i)) ++count;
    }
  };
  Task<void> t = spawn(ex, produce(tx, sent));
  ex.run_until_parked();
  // The first item fills the single slot, so the task parks inside its second send.
  EXPECT_EQ(sent, 1);  // the second waits for room
  std::thread consumer([&rx] {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sync::recv_blocking(rx).value(), i);
  });
  ASSERT_TRUE(run_until(ex, [&] { return sent == 3; }));
  consumer.join();
}

TEST(UiWait, NotifyKeepsOneRaiseAndADroppedWaiterLeavesNothingBehind) {
  ManualExecutor ex;
  sync::Notify n;
  int woken = 0;
  auto wait_twice = [](sync::Notify notify, int& count) -> Task<void> {
    co_await notified(notify);
    ++count;
    co_await notified(notify);
    ++count;
  };
  n.notify();  // nobody waits yet: kept
  // Had both raises been kept, woken would already be 2 after the first run.
  n.notify();  // adds nothing
  Task<void> t = spawn(ex, wait_twice(n, woken));
  ex.run_until_parked();
  EXPECT_EQ(woken, 1);
  std::thread raiser([n] { n.notify(); });
  raiser.join();
  ex.run_until_parked();
  EXPECT_EQ(woken, 2);

  // A task dropped while it waits takes its waiter back; a later raise is kept for the next.
  bool gone = false;
  auto wait_once = [](sync::Notify notify, bool& flag) -> Task<void> {
    FrameGone g{&flag};
    co_await notified(notify);
  };
  Task<void> dropped = spawn(ex, wait_once(n, gone));
  ex.run_until_parked();
  dropped = Task<void>();
  EXPECT_TRUE(gone);
  n.notify();
  // The permit is still there to take, so the dropped task's waiter did not use it up.
  EXPECT_TRUE(n.try_acquire());
}

TEST(UiWait, AReplacedTaskSlotCancelsItsTaskAtOnce) {
  ManualExecutor ex;
  auto [tx, rx] = sync::oneshot<int>();
  bool first_gone = false, second_gone = false;
  auto wait = [](sync::OneshotReceiver<int>& r, bool& flag) -> Task<void> {
    FrameGone g{&flag};
    (void)co_await recv(r);
  };
  sync::TaskSlot<Task<void>> slot;
  slot.set(spawn(ex, wait(rx, first_gone)));
  ex.run_until_parked();
  EXPECT_FALSE(first_gone);
  // Replacing the task destroys the first frame inside set, before the executor runs again. Both
  // tasks refer to the same receiver, which therefore has to outlive them.
  slot.set(spawn(ex, wait(rx, second_gone)));
  EXPECT_TRUE(first_gone);
  ex.run_until_parked();
  ASSERT_TRUE(std::move(tx).send(1));
  ex.run_until_parked();
  EXPECT_TRUE(second_gone);  // finished
}

struct Holder {
  int steps = 0;
};

TEST(UiWait, ABoundTaskEndsWhenItsEntityGoes) {
  HeadlessApp h;
  bool gone = false;
  std::optional<Entity<Holder>> holder = h.app().new_entity<Holder>([&](Context<Holder>& cx) {
    // No task handle is kept here; the entity's lifetime bounds the task. It starts with a sleep,
    // so its first update comes after the Holder has been built.
    cx.spawn_bound([&gone](WeakEntity<Holder> self, AsyncApp app) -> Task<void> {
      FrameGone g{&gone};
      for (;;) {
        co_await sleep_for(10ms);
        (void)app.update(self, [](Holder& s, Context<Holder>&) { ++s.steps; });
      }
    });
    return Holder{};
  });
  // Steps fall at 10 and 20 ms; the next sleep would end at 30.
  h.advance_clock(25ms);
  EXPECT_EQ(holder->read(h.app()).steps, 2);
  EXPECT_FALSE(gone);
  holder.reset();
  EXPECT_TRUE(gone);
  // Passes 30 ms, when the pending sleep runs out; it must not resume the destroyed frame.
  h.advance_clock(25ms);
}

}  // namespace
}  // namespace marvek::ui
