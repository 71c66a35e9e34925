/*
 * Checks the shared slot first from a single thread, for what counts as seen after each kind of
 * read and write, and then from runtime tasks, for how a waiting reader wakes, loses a race and
 * learns that the slot closed. The task tests report progress through an atomic that the test
 * thread polls, so each write comes only after a known stage is reached.
 */
#include "client/native/slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "base/runtime.hpp"

namespace marvek::client::native {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(SharedSlot, ALateReaderSeesOnlyTheLatestValueAsUnchanged) {
  SharedSlot<std::string> slot("a");
  slot.publish("b");
  slot.publish("c");
  auto reader = slot.subscribe();
  EXPECT_FALSE(reader.has_changed());
  EXPECT_EQ(reader.get(), "c");
  // The two publishes left the version at 2, which the reader took as seen. An equal value keeps
  // it there, and "d" raises it to 3.
  EXPECT_FALSE(slot.set("c"));
  EXPECT_FALSE(reader.has_changed());
  EXPECT_TRUE(slot.set("d"));
  EXPECT_TRUE(reader.has_changed());
  EXPECT_EQ(reader.peek([](const std::string& v) { return v; }), "d");
  EXPECT_TRUE(reader.has_changed());
  EXPECT_EQ(reader.read([](const std::string& v) { return v.size(); }), 1u);
  EXPECT_FALSE(reader.has_changed());
  EXPECT_EQ(slot.reader_count(), 1u);
}

TEST(SharedSlot, EveryPublishWakesWaitingReadersEvenWithAnEqualValue) {
  runtime::Runtime rt;
  SharedSlot<std::string> slot("same");
  std::atomic<int> wakes{0};
  auto task = rt.spawn(
      [](SlotReader<std::string> reader, std::atomic<int>& count) -> asio::awaitable<void> {
        for (;;) {
          const bool changed = co_await reader.changed();
          if (!changed) break;
          // Without this the version would stay ahead of the reader's, and changed() would return
          // true at once on each pass, counting one write many times.
          reader.mark_seen();
          ++count;
        }
      }(slot.subscribe(), wakes));
  ASSERT_TRUE(eventually([&] { return slot.reader_count() == 1; }));
  // Give the reader time to start waiting; a write before that is still seen.
  slot.publish("same");
  // Keeps the two writes apart: back to back, they could reach the reader as one change.
  ASSERT_TRUE(eventually([&] { return wakes.load() == 1; }));
  slot.publish("same");
  ASSERT_TRUE(eventually([&] { return wakes.load() == 2; }));
  EXPECT_EQ(slot.version(), 2u);
  EXPECT_FALSE(slot.set("same"));
  // Gives an unwanted wake-up time to show in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(wakes.load(), 2);
}

TEST(SharedSlot, ACancelledWaitLosesNothingAndClosingEndsTheReader) {
  using namespace asio::experimental::awaitable_operators;
  runtime::Runtime rt;
  auto slot = std::make_unique<SharedSlot<int>>(0);
  std::atomic<int> stage{0};
  auto task = rt.spawn([](SlotReader<int> reader, std::atomic<int>& at) -> asio::awaitable<int> {
    // The wait loses a race against a short timer, as a driver's select would.
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    // Index 1 is the timer. It must win, as nothing is published before stage 1.
    auto first = co_await (reader.changed() || timer.async_wait(asio::use_awaitable));
    if (first.index() != 1) co_return -1;
    at = 1;
    if (!co_await reader.changed()) co_return -2;
    const int seen = reader.get();
    at = 2;
    if (co_await reader.changed()) co_return -3;  // closed with nothing new
    co_return seen;
  }(slot->subscribe(), stage));
  ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  slot->publish(7);
  ASSERT_TRUE(eventually([&] { return stage.load() == 2; }));
  // The task has already read 7, so closing ends its last wait with false.
  slot.reset();
  auto outcome = rt.block_on([](runtime::Task<int> t) -> asio::awaitable<int> {
    auto r = co_await std::move(t).join();
    co_return r ? *r : -4;
  }(std::move(task)));
  EXPECT_EQ(outcome, 7);
}

}  // namespace
}  // namespace marvek::client::native
