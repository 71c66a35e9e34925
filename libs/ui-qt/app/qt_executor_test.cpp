/*
 * Exercises the executor with posts from two threads, timers with equal and different deadlines,
 * and destruction while work is still queued. Posted work runs when the event loop handles the
 * queued wake-up, so each test first queues its work and then spins the loop.
 */
#include "ui-qt/app/qt_executor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "ui-qt/testing/offscreen.hpp"

namespace marvek::ui_qt {
namespace {

using namespace std::chrono_literals;

TEST(QtExecutor, RunsPostsInOrderFromAnyThreadOnTheGuiThread) {
  offscreen_gui_application();
  QtExecutor ex;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    ex.post([&, i] {
      std::lock_guard l(m);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  // Posts 0 to 2 are queued before this thread exists, and its own posts follow one another, so
  // the expected order is fixed and does not depend on scheduling.
  std::thread other([&] {
    for (int i = 3; i < 6; ++i) {
      ex.post([&, i] {
        std::lock_guard l(m);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  other.join();
  spin_until([&] {
    std::lock_guard l(m);
    return order.size() == 6;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QtExecutor, RunsTimersInDeadlineOrderAndNotBeforeTheirDeadline) {
  offscreen_gui_application();
  QtExecutor ex;
  std::vector<int> order;
  const ui::Instant start = ex.now();
  ui::Instant ran_first{};
  ex.post_at(start + 60ms, [&] { order.push_back(3); });
  ex.post_at(start + 30ms, [&] {
    order.push_back(1);
    ran_first = ex.now();
  });
  ex.post_at(start + 30ms, [&] { order.push_back(2); });  // same deadline: FIFO
  // Posted last but runs first: drain() appends due timers behind what is already in the ready
  // queue, even when the loop starts late.
  ex.post([&] { order.push_back(0); });
  // The loop has not run yet, so the three timers are still held; the plain post is not counted.
  EXPECT_EQ(ex.pending_timers(), 3u);
  spin_until([&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_GE(ran_first - start, 30ms);
  EXPECT_EQ(ex.pending_timers(), 0u);
}

TEST(QtExecutor, DropsWorkThatWasNotRunWhenItGoes) {
  offscreen_gui_application();
  bool ran = false;
  {
    QtExecutor ex;
    ex.post([&] { ran = true; });
    ex.post_after(10ms, [&] { ran = true; });
  }
  spin_until([] { return false; }, 50);  // nothing may run now: the executor is gone
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace marvek::ui_qt
