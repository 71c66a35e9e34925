#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "base/runtime.hpp"
#include "ipc/host/content_host.hpp"

namespace marvek::ipc::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Waits on a long timer; true when a cancellation ended the wait.
asio::awaitable<bool> long_wait() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return ec == asio::error::operation_aborted;
}

asio::awaitable<bool> at_once() { co_return false; }

// The task races a timer; the timer's win cancels the waiting branch.
asio::awaitable<bool> raced(asio::awaitable<bool> task, std::chrono::milliseconds after) {
  asio::steady_timer timer(co_await asio::this_coro::executor, after);
  auto outcome = co_await (on_strand(std::move(task)) || timer.async_wait(asio::use_awaitable));
  co_return outcome.index() == 1;
}

// A cancellation of the waiting coroutine reaches the task on its strand; and many cancellations
// racing tasks that end at once are harmless (the sanitizers watch the posted forwarding).
TEST(OnStrand, ACancellationReachesTheTaskAndOneRacingItsEndIsHarmless) {
  runtime::Runtime rt;
  std::atomic<bool> aborted = false;
  const bool timer_won = rt.block_on([&]() -> asio::awaitable<bool> {
    co_return co_await raced(
        [&]() -> asio::awaitable<bool> {
          aborted = co_await long_wait();
          co_return aborted.load();
        }(),
        10ms);
  }());
  EXPECT_TRUE(timer_won);
  EXPECT_TRUE(aborted);
  for (int i = 0; i < 500; ++i) (void)rt.block_on(raced(at_once(), 0ms));
}

}  // namespace
}  // namespace marvek::ipc::host
