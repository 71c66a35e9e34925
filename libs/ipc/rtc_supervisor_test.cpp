#include "ipc/rtc_supervisor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "ipc/framing_asio.hpp"

namespace marvek::ipc::rtc_supervisor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Outcome = Result<int, std::string>;

Outcome timed_out() { return fail(std::string("RTC worker exchange timed out")); }

// An exchange that answers 7 when the manual clock reaches `at`, and tells whether it was
// cancelled instead.
asio::awaitable<Outcome> exchange_until(runtime::ManualClock& clock, runtime::Clock::time_point at,
                                        bool& cancelled) {
  try {
    co_await clock.sleep_until(at);
  } catch (const boost::system::system_error&) {
    cancelled = true;
    throw;
  }
  co_return 7;
}

asio::awaitable<Outcome> failing_exchange() { co_return fail(std::string("early eof")); }

class ManualDeadline : public ::testing::Test {
 protected:
  // Starts an exchange that would answer `step_done` after the start of the wait.
  void start(runtime::Clock::duration step_done) {
    co_spawn(io_,
             read_with_deadline(exchange_until(clock_, clock_.now() + step_done, cancelled_),
                                timed_out, clock_),
             [this](std::exception_ptr e, Outcome r) {
               ASSERT_FALSE(e);
               outcome_ = std::move(r);
             });
    io_.poll();  // the wait has started: the exchange and the deadline sleep
    ASSERT_EQ(clock_.sleepers(), 2u);
  }
  void advance(runtime::Clock::duration by) {
    clock_.advance(by);
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  runtime::ManualClock clock_;
  bool cancelled_ = false;
  std::optional<Outcome> outcome_;
};

TEST_F(ManualDeadline, AnExchangeThatCompletesBeforeTheDeadlineKeepsItsResult) {
  start(4'900ms);
  advance(4'900ms);
  ASSERT_TRUE(outcome_);
  EXPECT_EQ(*outcome_, Outcome(7));
  EXPECT_FALSE(cancelled_);
}

TEST_F(ManualDeadline, TheDeadlineIsFiveSecondsAfterTheWaitStarts) {
  start(100s);
  advance(4'999ms);
  EXPECT_FALSE(outcome_);
  advance(1ms);
  ASSERT_TRUE(outcome_);
  EXPECT_EQ(outcome_->error(), "RTC worker exchange timed out");
  EXPECT_TRUE(cancelled_);  // the exchange was abandoned, not left running
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(ManualDeadline, AStepThatFailsFirstKeepsItsOwnError) {
  co_spawn(io_, read_with_deadline(failing_exchange(), timed_out, clock_),
           [this](std::exception_ptr, Outcome r) { outcome_ = std::move(r); });
  io_.poll();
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
