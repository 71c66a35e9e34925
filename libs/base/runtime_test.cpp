/*
 * Exercises the runtime's tasks, blocking work, deadlines and channels on real threads. Most tests
 * spawn a coroutine, wait until a manual clock reports the expected sleepers, then advance the
 * clock or cancel, and compare the joined outcome. The wait for sleepers must come first, because
 * time advanced before a coroutine has begun its sleep would not count towards it. State changed
 * on other threads is polled with a limit, so a lost wakeup shows as a failure instead of a hang.
 */
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <latch>
#include <memory>
#include <thread>
#include <stdexcept>
#include <string>

namespace tl {
// Readable failures: the value, or the runtime error's diagnostic form.
template <class T>
void PrintTo(const expected<T, marvek::runtime::RuntimeError>& r, std::ostream* os) {
  // gtest finds PrintTo by argument-dependent lookup, so the overload has to live in the namespace
  // of expected. The void case needs its own constexpr branch because there is no value to
  // dereference.
  if (!r) {
    *os << r.error().debug();
  } else if constexpr (std::is_void_v<T>) {
    *os << "ok";
  } else {
    *os << ::testing::PrintToString(*r);
  }
}
}  // namespace tl

namespace marvek::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Coroutines here are free functions taking their arguments by value or by reference to objects
// that outlive them: a lambda coroutine's captures die with the temporary lambda.

template <class F>
bool eventually(F done) {
  // 2000 rounds of 5 ms give a limit of at least 10 s.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, so that a condition that came true during the final sleep still counts.
  return done();
}

// The task's outcome; gives up (as a failure) after 10 s rather than hang the test run.
template <class T>
Result<T, RuntimeError> outcome_of(Runtime& runtime, Task<T> task) {
  // Polling done() is what bounds the wait; the join below then only collects an outcome that is
  // already there.
  if (!eventually([&] { return task.done(); })) {
    ADD_FAILURE() << "the task did not finish";
    // Returning here destroys the handle, which also cancels the stuck task.
    return fail(RuntimeError::failed("did not finish"));
  }
  return runtime.block_on(std::move(task).join());
}

// A finished task's value, for comparing with an outcome.
template <class T>
Result<T, RuntimeError> value(T v) {
  // Building in place keeps the layers apart when T is itself a Result:
  // value(Deadlined(fail(...))) is a success that holds a failure, not an outer failure.
  return Result<T, RuntimeError>(tl::in_place, std::move(v));
}

bool aborted(const boost::system::system_error& e) {
  return e.code() == asio::error::operation_aborted;
}

// Sleeps for `d` on `clock`, then answers `value`; `cancelled` tells whether the sleep was
// cancelled instead.
asio::awaitable<int> sleepy(Clock& clock, Clock::duration d, int value,
                            std::atomic<bool>& cancelled) {
  try {
    co_await clock.sleep_for(d);
  } catch (const boost::system::system_error& e) {
    // Other errors leave the flag alone, so it stands for cancellation only.
    if (aborted(e)) cancelled = true;
    // Rethrown so that the awaiting side still sees the cancellation; swallowing it would let the
    // task finish with `value`.
    throw;
  }
  co_return value;
}

asio::awaitable<bool> on_io_thread(asio::io_context::executor_type io) {
  co_return io.running_in_this_thread();
}

// Holds its io thread until the other task has started too, for at most 10 s.
asio::awaitable<bool> meet(std::latch& both) {
  both.count_down();
  // Blocks the thread on purpose instead of suspending. With a single io thread the second task
  // could not start, and the first would answer false after the limit.
  co_return eventually([&] { return both.try_wait(); });
}

asio::awaitable<int> throws() {
  throw std::runtime_error("boom");
  // Never reached, but it makes the function a coroutine. Without it the exception would leave the
  // plain call, before there is a task to fail.
  co_return 0;
}

TEST(Task, RunsOnTheIoThreadsAndJoinsWithItsValue) {
  Runtime runtime;
  EXPECT_EQ(outcome_of(runtime, runtime.spawn(on_io_thread(runtime.executor()))), true);

  // Two tasks that each wait for the other can only both finish on two threads.
  std::latch both(2);
  auto first = runtime.spawn(meet(both));
  auto second = runtime.spawn(meet(both));
  EXPECT_EQ(outcome_of(runtime, std::move(first)), true);
  EXPECT_EQ(outcome_of(runtime, std::move(second)), true);
}

TEST(Task, CancelAndDropBothCancelTheTask) {
  Runtime runtime;
  ManualClock clock;
  {
    std::atomic<bool> cancelled = false;
    auto task = runtime.spawn(sleepy(clock, 1h, 1, cancelled));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    task.cancel();
    // The joined task has ended, so the flag can be read next without polling.
    EXPECT_EQ(outcome_of(runtime, std::move(task)), fail(RuntimeError::cancelled()));
    EXPECT_TRUE(cancelled);
  }
  {
    // Declared outside the handle's scope because the coroutine may still write to it after the
    // handle is gone; the poll below waits for that write before the flag dies.
    std::atomic<bool> cancelled = false;
    {
      auto task = runtime.spawn(sleepy(clock, 1h, 1, cancelled));
      ASSERT_TRUE(clock.wait_for_sleepers(1));
    }
    EXPECT_TRUE(eventually([&] { return cancelled && clock.sleepers() == 0; }));
  }
  {
    // Cancelled before it can have started waiting.
    std::atomic<bool> cancelled = false;
    auto task = runtime.spawn(sleepy(clock, 1h, 1, cancelled));
    task.cancel();
    // The coroutine may or may not have reached its sleep, so the outcome and the empty sleeper
    // list are checked but not the flag.
    EXPECT_EQ(outcome_of(runtime, std::move(task)), fail(RuntimeError::cancelled()));
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

asio::awaitable<void> sleep_then_mark(Clock& clock, std::atomic<bool>& finished) {
  co_await clock.sleep_for(1s);
  finished = true;
}

TEST(Task, DetachedTaskRunsToItsEnd) {
  Runtime runtime;
  ManualClock clock;
  std::atomic<bool> finished = false;
  // Without detach() the temporary handle would be dropped at the end of this statement and cancel
  // the task.
  runtime.spawn(sleep_then_mark(clock, finished)).detach();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST(Task, AnExceptionIsAFailure) {
  Runtime runtime;
  const auto result = outcome_of(runtime, runtime.spawn(throws()));
  ASSERT_FALSE(result);
  // The exception's text is kept in the error: message() leaves it out, while debug() shows it in
  // quotes.
  EXPECT_EQ(result.error(), RuntimeError::failed("boom"));
  EXPECT_EQ(result.error().message(), "the task failed");
  EXPECT_EQ(result.error().debug(), "Failed(\"boom\")");
}

asio::awaitable<int> parent(Runtime& runtime, ManualClock& clock, std::atomic<bool>& cancelled) {
  Task<int> child = runtime.spawn(sleepy(clock, 1s, 5, cancelled));
  auto result = co_await std::move(child).join();
  // A child that answers 5 gives 6; a failed child would give -1 + 1 = 0, which the test can tell
  // apart.
  co_return result.value_or(-1) + 1;
}

TEST(Task, JoinedFromAnotherTaskAndCancelledWithItsJoiner) {
  Runtime runtime;
  ManualClock clock;
  std::atomic<bool> cancelled = false;
  auto task = runtime.spawn(parent(runtime, clock, cancelled));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  EXPECT_EQ(outcome_of(runtime, std::move(task)), 6);

  // The clock now stands 1 s further on, and the new child sleeps 1 s from there, so it is still
  // waiting when the parent is cancelled.
  task = runtime.spawn(parent(runtime, clock, cancelled));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  task.cancel();
  EXPECT_EQ(outcome_of(runtime, std::move(task)), fail(RuntimeError::cancelled()));
  // Polled, because the child is a task of its own and may end a little after its parent.
  EXPECT_TRUE(eventually([&] { return cancelled && clock.sleepers() == 0; }));
}

TEST(Task, HandlesAndSleepsMayOutliveTheRuntime) {
  ManualClock clock;
  std::atomic<bool> cancelled = false;
  // Declared before the runtime's scope so that the handles are still alive once it has been
  // destroyed.
  Task<int> on_manual;
  Task<int> on_steady;
  {
    Runtime runtime;
    on_manual = runtime.spawn(sleepy(clock, 1h, 1, cancelled));
    on_steady = runtime.spawn(sleepy(steady_clock(), 1h, 1, cancelled));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  // The io_context destroyed both coroutines; their handles only forget them.
  EXPECT_EQ(clock.sleepers(), 0u);
  // A destroyed coroutine never finished, so done() stays false, and cancelling it afterwards must
  // do nothing.
  EXPECT_FALSE(on_manual.done());
  on_manual.cancel();
  on_steady.cancel();
}

// Marks its flag when the task holding it is destroyed.
struct DestroyedMark {
  std::shared_ptr<std::atomic<bool>> flag;
  // Moving empties the source's pointer, so only the last holder sets the flag. A copy would set
  // it as soon as the first temporary died.
  DestroyedMark(DestroyedMark&& other) noexcept : flag(std::move(other.flag)) {}
  explicit DestroyedMark(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  ~DestroyedMark() {
    if (flag) flag->store(true);
  }
};

// The unnamed mark is a coroutine parameter, so it lives in the coroutine's frame and fires when
// that frame is destroyed.
asio::awaitable<void> parked_on(sync::Receiver<int>& rx, sync::Notify& notify,
                                std::shared_ptr<std::latch> started, DestroyedMark) {
  // Signals that the body has started, not that it is parked yet; the test allows for the gap.
  started->count_down();
  (void)co_await recv(rx);
  co_await notified(notify);
}

TEST(Task, ATaskParkedOnASyncPrimitiveIsDestroyedWithTheRuntime) {
  auto [tx, rx] = sync::channel<int>(1);
  sync::Notify notify;
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::latch>(1);
  {
    Runtime runtime(1);
    runtime.spawn(parked_on(rx, notify, started, DestroyedMark(destroyed))).detach();
    started->wait();
    // Parked on the channel by now, or very soon: either way it is not running when the runtime
    // goes.
    std::this_thread::sleep_for(20ms);
  }
  // Read without polling: the task must be gone by the time the runtime's destructor returns.
  EXPECT_TRUE(destroyed->load());
  // The wait is off the channel: waking it touches nothing of the runtime.
  EXPECT_TRUE(tx.try_send(1));
  notify.notify();
}

// ---- Blocking work ----------------------------------------------------------------------------

struct Where {
  // Each default is the opposite of what the test expects, so a field that is never filled in
  // fails it.
  bool fn_on_pool = false;
  bool fn_on_io = true;
  bool resumed_on_strand = false;
};

asio::awaitable<Where> where_blocking_work_runs(Runtime& runtime) {
  Where where;
  auto pool = runtime.blocking_executor();
  auto io = runtime.executor();
  const auto seen = co_await runtime.run_blocking(
      [pool, io] { return std::pair(pool.running_in_this_thread(), io.running_in_this_thread()); });
  where.fn_on_pool = seen.first;
  where.fn_on_io = seen.second;
  // The spawned task's executor must hold a Strand, since target() gives a null pointer for any
  // other type.
  const auto executor = co_await asio::this_coro::executor;
  where.resumed_on_strand = executor.target<Strand>()->running_in_this_thread();
  co_return where;
}

asio::awaitable<int> move_only_and_void(Runtime& runtime, std::atomic<int>& calls) {
  co_await runtime.run_blocking([&calls] { ++calls; });
  // The first call left the counter at 1, so this one makes it 2 and yields 2 + 5 = 7. A
  // unique_ptr shows that the result need not be copyable.
  std::unique_ptr<int> seven =
      co_await runtime.run_blocking([&calls] { return std::make_unique<int>(++calls + 5); });
  co_return *seven;
}

TEST(RunBlocking, RunsOnThePoolAndResumesTheCallerOnItsStrand) {
  Runtime runtime;
  const auto where = outcome_of(runtime, runtime.spawn(where_blocking_work_runs(runtime)));
  ASSERT_TRUE(where);
  EXPECT_TRUE(where->fn_on_pool);
  EXPECT_FALSE(where->fn_on_io);
  EXPECT_TRUE(where->resumed_on_strand);

  std::atomic<int> calls = 0;
  EXPECT_EQ(outcome_of(runtime, runtime.spawn(move_only_and_void(runtime, calls))), 7);
  EXPECT_EQ(calls, 2);
}

// ---- Deadlines --------------------------------------------------------------------------------

using Deadlined = Result<int, RuntimeError>;

asio::awaitable<Deadlined> sleepy_with_deadline(ManualClock& clock, Clock::duration step,
                                                Clock::duration limit,
                                                std::atomic<bool>& cancelled) {
  // The deadline's result is returned as the task's value, so a timeout is a successful task
  // holding a failure, while cancelling the task shows in the outer layer.
  co_return co_await with_deadline(sleepy(clock, step, 7, cancelled), limit, clock);
}

TEST(Clocks, TheManualWallClockMovesWithTheMonotonicOne) {
  // The monotonic start of 2 h has no effect on the wall clock, which begins at kWallStart.
  ManualClock clock(Clock::time_point(std::chrono::hours(2)));
  EXPECT_EQ(clock.wall_now(), ManualClock::kWallStart);
  clock.advance(90s);
  EXPECT_EQ(clock.wall_now(), ManualClock::kWallStart + 90s);
  // 90 s after the start, which puts kWallStart at 1'767'225'600.
  EXPECT_EQ(clock::unix_seconds(clock.wall_now()), 1'767'225'690);
  // Negative times are clamped to zero rather than returned as -5000.
  EXPECT_EQ(clock::unix_ms(std::chrono::system_clock::time_point(-5s)), 0);  // before 1970
}

TEST(Deadline, AStepThatEndsFirstKeepsItsValue) {
  Runtime runtime;
  ManualClock clock(Clock::time_point(100s));
  std::atomic<bool> cancelled = false;
  // The clock starts at 100 s, so the step is due at 104.999 s and the deadline at 105 s.
  auto task = runtime.spawn(sleepy_with_deadline(clock, 4'999ms, 5s, cancelled));
  ASSERT_TRUE(clock.wait_for_sleepers(2));  // the step and the deadline
  clock.advance(4'999ms);
  EXPECT_EQ(outcome_of(runtime, std::move(task)), value(Deadlined(7)));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(clock.sleepers(), 0u);  // the deadline was cancelled, not left behind
}

TEST(Deadline, TheDeadlineIsItsLimitAfterTheWaitStartsAndCancelsTheStep) {
  Runtime runtime;
  ManualClock clock(Clock::time_point(100s));
  std::atomic<bool> cancelled = false;
  // A limit mistaken for an absolute time would already be past at 100 s; counted from the start
  // of the wait it falls at 105 s.
  auto task = runtime.spawn(sleepy_with_deadline(clock, 1h, 5s, cancelled));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(4'999ms);
  EXPECT_EQ(clock.sleepers(), 2u);
  EXPECT_FALSE(task.done());
  clock.advance(1ms);
  EXPECT_EQ(outcome_of(runtime, std::move(task)),
            value(Deadlined(fail(RuntimeError::timed_out()))));
  // No polling: the cancelled step has to be finished before the timeout is reported.
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(clock.sleepers(), 0u);
}

using Step = Result<int, std::string>;
asio::awaitable<Step> early_eof() { co_return fail(std::string("early eof")); }
asio::awaitable<Step> throwing_step() {
  throw std::runtime_error("step broke");
  // Unreachable, but needed to make this a coroutine, as in throws().
  co_return 0;
}
asio::awaitable<Result<Step, RuntimeError>> step_with_deadline(asio::awaitable<Step> step,
                                                               ManualClock& clock) {
  co_return co_await with_deadline(std::move(step), 5s, clock);
}
asio::awaitable<Result<void, RuntimeError>> void_step_with_deadline(ManualClock& clock) {
  co_await clock.sleep_until(clock.now());  // already due: no sleep at all
  co_return co_await with_deadline(clock.sleep_for(1s), 5s, clock);
}

TEST(Deadline, AFailingStepEndsTheWaitAtOnce) {
  Runtime runtime;
  ManualClock clock;
  // No time passes: an error value and an exception both win over the deadline at once.
  const auto eof = outcome_of(runtime, runtime.spawn(step_with_deadline(early_eof(), clock)));
  // Three layers are unwrapped here: the task's outcome, the deadline's result and the step's own
  // result, whose error passes through unchanged.
  ASSERT_TRUE(eof);
  ASSERT_TRUE(*eof);
  EXPECT_EQ(**eof, Step(fail(std::string("early eof"))));
  const auto broke = outcome_of(runtime, runtime.spawn(step_with_deadline(throwing_step(), clock)));
  // An exception is not turned into a deadline result; it ends the whole task, so it appears in
  // the outermost layer.
  EXPECT_EQ(broke, fail(RuntimeError::failed("step broke")));
  EXPECT_EQ(clock.sleepers(), 0u);

  auto task = runtime.spawn(void_step_with_deadline(clock));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(1s);
  const auto done = outcome_of(runtime, std::move(task));
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
}

TEST(Deadline, CancellingTheWaitCancelsStepAndDeadline) {
  Runtime runtime;
  ManualClock clock;
  std::atomic<bool> cancelled = false;
  auto task = runtime.spawn(sleepy_with_deadline(clock, 1h, 5s, cancelled));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  task.cancel();
  // The outer layer is the failure here, unlike a timeout, which arrives as a value.
  EXPECT_EQ(outcome_of(runtime, std::move(task)), fail(RuntimeError::cancelled()));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(clock.sleepers(), 0u);
}

asio::awaitable<Deadlined> steady_with_deadline(std::atomic<bool>& cancelled) {
  co_return co_await with_deadline(sleepy(steady_clock(), 10s, 7, cancelled), 300ms);
}

// The one test on the real monotonic clock.
TEST(Deadline, OnTheSteadyClockAStepThatOverrunsTimesOut) {
  Runtime runtime;
  std::atomic<bool> cancelled = false;
  const auto started = std::chrono::steady_clock::now();
  const auto result = outcome_of(runtime, runtime.spawn(steady_with_deadline(cancelled)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, value(Deadlined(fail(RuntimeError::timed_out()))));
  EXPECT_TRUE(cancelled);
  EXPECT_GE(elapsed, 300ms);
  // Well below the step's 10 s, which shows it was cut short, yet loose enough for a slow machine.
  EXPECT_LT(elapsed, 5s);
}

// ---- Channels ---------------------------------------------------------------------------------

asio::awaitable<std::string> receive_two(Channel<std::string>& channel) {
  // Two separate statements fix the order of the receives, so the result is "ab" and not "ba".
  std::string first = co_await channel.async_receive(asio::use_awaitable);
  std::string second = co_await channel.async_receive(asio::use_awaitable);
  co_return first + second;
}

TEST(ChannelTest, IsBoundedAndCarriesValuesBetweenThreads) {
  Runtime runtime;
  Channel<std::string> channel(runtime.executor(), 2);
  EXPECT_TRUE(channel.try_send(boost::system::error_code{}, "a"));
  EXPECT_TRUE(channel.try_send(boost::system::error_code{}, "b"));
  EXPECT_FALSE(channel.try_send(boost::system::error_code{}, "c"));  // full: refused at once
  EXPECT_EQ(outcome_of(runtime, runtime.spawn(receive_two(channel))), std::string("ab"));
  channel.close();
  // Both values have been taken out by now, so this refusal comes from the close and not from a
  // full buffer.
  EXPECT_FALSE(channel.try_send(boost::system::error_code{}, "d"));
}

}  // namespace
}  // namespace marvek::runtime
