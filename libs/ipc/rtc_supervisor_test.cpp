#include "ipc/rtc_supervisor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "ipc/framing_asio.hpp"

namespace marvek::ipc::rtc_supervisor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A monotonic clock that moves only when the test says so.
struct ManualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  [[maybe_unused]] static constexpr bool is_steady = true;
  static time_point now() noexcept { return time_point(duration(ticks.load())); }
  static void set(duration since_start) { ticks.store(since_start.count()); }
  static inline std::atomic<rep> ticks{0};
};

// Wakes the reactor every millisecond so that a moved clock is noticed at once.
struct ManualWaitTraits {
  static ManualClock::duration to_wait_duration(const ManualClock::duration&) { return 1ms; }
  static ManualClock::duration to_wait_duration(const ManualClock::time_point&) { return 1ms; }
};

using ManualTimer = asio::basic_waitable_timer<ManualClock, ManualWaitTraits>;
using Outcome = Result<int, std::string>;

Outcome timed_out() { return fail(std::string("RTC worker exchange timed out")); }

// An exchange that answers 7 when the manual clock reaches `at`, and tells whether it was
// cancelled instead.
asio::awaitable<Outcome> exchange_until(ManualClock::time_point at, bool& cancelled) {
  ManualTimer timer(co_await asio::this_coro::executor, at);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) cancelled = true;
  if (ec) co_return fail(ec.message());
  co_return 7;
}

asio::awaitable<Outcome> failing_exchange() { co_return fail(std::string("early eof")); }

class ManualDeadline : public ::testing::Test {
 protected:
  void start(ManualClock::duration step_done) {
    co_spawn(io_,
             read_with_deadline<ManualTimer>(
                 exchange_until(ManualClock::time_point(step_done), cancelled_), timed_out),
             [this](std::exception_ptr e, Outcome r) {
               ASSERT_FALSE(e);
               outcome_ = std::move(r);
             });
    io_.run_for(5ms);  // the wait has started
  }
  // Moves the clock and lets the loop run until the exchange is decided, or for `patience` of
  // real time (generous: the machine may be busy).
  void advance_to(ManualClock::duration t, std::chrono::milliseconds patience = 2s) {
    ManualClock::set(t);
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!outcome_ && std::chrono::steady_clock::now() < give_up) io_.run_for(1ms);
  }

  asio::io_context io_;
  bool cancelled_ = false;
  std::optional<Outcome> outcome_;
};

TEST_F(ManualDeadline, AnExchangeThatCompletesBeforeTheDeadlineKeepsItsResult) {
  ManualClock::set(100s);
  start(104'900ms);
  advance_to(104'900ms);
  ASSERT_TRUE(outcome_);
  EXPECT_EQ(*outcome_, Outcome(7));
  EXPECT_FALSE(cancelled_);
}

TEST_F(ManualDeadline, TheDeadlineIsFiveSecondsAfterTheWaitStarts) {
  ManualClock::set(100s);
  start(200s);
  advance_to(104'999ms, 100ms);
  EXPECT_FALSE(outcome_);
  advance_to(105s);
  ASSERT_TRUE(outcome_);
  EXPECT_EQ(outcome_->error(), "RTC worker exchange timed out");
  EXPECT_TRUE(cancelled_);  // the exchange was abandoned, not left running
  EXPECT_EQ(io_.run_for(5ms), 0u);
}

TEST_F(ManualDeadline, AStepThatFailsFirstKeepsItsOwnError) {
  ManualClock::set(0s);
  co_spawn(io_, read_with_deadline<ManualTimer>(failing_exchange(), timed_out),
           [this](std::exception_ptr, Outcome r) { outcome_ = std::move(r); });
  io_.run_for(20ms);
  ASSERT_TRUE(outcome_);
  EXPECT_EQ(outcome_->error(), "early eof");
}

// Coroutines are free functions here: a lambda coroutine's captures die with the temporary lambda.
asio::awaitable<Result<Bytes, std::string>> read_reply(asio::readable_pipe& from_worker) {
  auto frame = co_await framing::async_read_frame(from_worker, framing::limits::kRtc);
  if (!frame) co_return fail(frame.error().message());
  co_return std::move(*frame);
}

// The one test on the real monotonic clock: a worker that answers nothing.
TEST(RealDeadline, ASilentWorkerTimesOutAfterFiveSeconds) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  asio::io_context io;
  asio::readable_pipe from_worker(io, pipe->read.release());
  std::optional<Result<Bytes, std::string>> outcome;
  const auto started = std::chrono::steady_clock::now();
  co_spawn(
      io,
      read_with_deadline(read_reply(from_worker),
                         [] { return Result<Bytes, std::string>(fail(std::string("timed out"))); }),
      [&](std::exception_ptr, Result<Bytes, std::string> r) { outcome = std::move(r); });
  io.run_for(10s);  // returns early only when the abandoned read is gone
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "timed out");
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 8s);
}

}  // namespace
}  // namespace marvek::ipc::rtc_supervisor
