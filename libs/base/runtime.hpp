#pragma once

// The desktop's asynchronous runtime: one io_context run by two threads, a separate blocking
// pool, tasks that can be cancelled, deadlines, bounded channels, and a clock that tests can
// replace. Workers never include this header: they use plain threads.
//
// Every task runs on a strand of its own, so the branches that Asio's awaitable operators start
// inside one task never run at the same time, while different tasks use both threads.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/shutdown_mark.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "base/sync/oneshot.hpp"
#include "base/sync/remote_task.hpp"

namespace marvek::runtime {

// The error of the runtime's own operations.
class RuntimeError {
 public:
  enum class Kind : std::uint8_t { TimedOut, Cancelled, Failed };

  static RuntimeError timed_out() { return RuntimeError(Kind::TimedOut, {}); }
  static RuntimeError cancelled() { return RuntimeError(Kind::Cancelled, {}); }
  // A task ended by an exception other than cancellation; `what` is its text.
  static RuntimeError failed(std::string what) {
    return RuntimeError(Kind::Failed, std::move(what));
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& what() const noexcept { return what_; }  // Failed only

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const RuntimeError&, const RuntimeError&) = default;

 private:
  RuntimeError(Kind kind, std::string what) : kind_(kind), what_(std::move(what)) {}
  Kind kind_;
  std::string what_;
};

// ---- Clocks -----------------------------------------------------------------------------------

// The monotonic time that deadlines are measured on. Code that waits takes a Clock&, so tests
// hand in a ManualClock and move time themselves.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // The wall-clock time at now(): stamps and calendar rules read it here, so that tests move
  // it with the monotonic time.
  virtual std::chrono::system_clock::time_point wall_now() const {
    return ::marvek::clock::wall_now();
  }
  // Completes once now() has reached `at`. Cancellable: a cancelled sleep ends with
  // operation_aborted, as every Asio wait does.
  virtual boost::asio::awaitable<void> sleep_until(time_point at) = 0;
  // The wake-up time is taken when this is called.
  boost::asio::awaitable<void> sleep_for(duration d) { return sleep_until(now() + d); }
};

// std::chrono::steady_clock with steady_timer.
class SteadyClock final : public Clock {
 public:
  time_point now() const override { return ::marvek::clock::steady_now(); }
  boost::asio::awaitable<void> sleep_until(time_point at) override;
};

// The process's real clock.
Clock& steady_clock();

namespace detail {
using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}

// A clock that stands still until the test advances it; sleepers whose time has come wake at
// once, on their own executors. It must outlive every sleep on it.
class ManualClock final : public Clock {
 public:
  // The wall clock starts at `wall_start` and moves with the monotonic time.
  explicit ManualClock(time_point start = time_point{},
                       std::chrono::system_clock::time_point wall_start = kWallStart)
      : start_(start), wall_start_(wall_start), now_(start) {}
  // 2026-01-01 00:00:00 UTC.
  static constexpr std::chrono::system_clock::time_point kWallStart{
      std::chrono::seconds(1'767'225'600)};
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  boost::asio::awaitable<void> sleep_until(time_point at) override;

  // Moves time forward by `by` and wakes every sleeper that is due.
  void advance(duration by);
  // Sleeps that have started and not ended.
  std::size_t sleepers() const;
  // Blocks the calling (test) thread until at least `count` sleeps are pending, for at most
  // `patience` of real time; false when they were not. Lets a test advance time only once the
  // code under test is waiting.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  struct Sleeper {
    time_point at;
    std::shared_ptr<detail::Wake> wake;
  };
  void forget(const std::shared_ptr<detail::Wake>& wake);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const time_point start_;
  const std::chrono::system_clock::time_point wall_start_;
  time_point now_;
  std::vector<Sleeper> sleepers_;
};

// ---- Channels ---------------------------------------------------------------------------------

// A bounded channel of T between tasks and threads: `Channel<T> c(executor, capacity)`.
// try_send fails at once when the channel is full or closed; async_send waits for room.
// Superseded by sync::channel (awaited with runtime::recv / runtime::send below), which tells
// Full from Closed and keeps buffered items when the senders go; kept until its users move.
template <class T>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

// ---- Tasks ------------------------------------------------------------------------------------

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

namespace detail {

// What a task handle and the running task share; the parts that do not depend on the result.
class TaskCore {
 public:
  explicit TaskCore(Strand strand) : strand_(std::move(strand)) {}
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  // Asks the task for terminal cancellation; nothing once it has finished or its runtime is gone.
  static void cancel(const std::shared_ptr<TaskCore>& core);
  bool finished() const;
  // Completes once the task has finished (its outcome is then set).
  boost::asio::awaitable<void> wait_finished();

  // The task's side, on its strand.
  boost::asio::cancellation_slot slot() { return signal_.slot(); }
  void mark_finished();
  // The task's coroutine is gone (finished, or destroyed with its io_context): from here on the
  // strand may not be touched.
  void release_strand();

 protected:
  mutable std::mutex mutex_;

 private:
  std::optional<Strand> strand_;             // while the task's coroutine exists
  boost::asio::cancellation_signal signal_;  // emitted only on the strand
  bool finished_ = false;
  std::vector<std::shared_ptr<Wake>> joiners_;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;

  void finish(Result<T, RuntimeError> outcome) {
    {
      std::lock_guard lock(mutex_);
      outcome_.emplace(std::move(outcome));
    }
    mark_finished();
  }
  // The outcome once finished; taken out, so only once.
  Result<T, RuntimeError> take() {
    std::lock_guard lock(mutex_);
    Result<T, RuntimeError> out = std::move(*outcome_);
    outcome_.reset();
    return out;
  }

 private:
  std::optional<Result<T, RuntimeError>> outcome_;
};

// What a task's coroutine ended with, when it ended by an exception.
RuntimeError from_exception(std::exception_ptr error);

// The task coroutine's hold on its state. As a coroutine parameter it is destroyed with the
// frame however the frame ends, even when its io_context destroys it before it ever ran; from
// then on the strand is let go.
template <class T>
class TaskLease {
 public:
  explicit TaskLease(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
  TaskLease(TaskLease&& other) noexcept = default;
  TaskLease& operator=(TaskLease&&) = delete;
  ~TaskLease() {
    if (state_) state_->release_strand();
  }
  TaskState<T>& operator*() const noexcept { return *state_; }

 private:
  std::shared_ptr<TaskState<T>> state_;
};

template <class T>
boost::asio::awaitable<void> run_task(TaskLease<T> state, boost::asio::awaitable<T> task) {
  std::optional<Result<T, RuntimeError>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.emplace();
    } else {
      outcome.emplace(tl::in_place, co_await std::move(task));
    }
  } catch (...) {
    outcome.emplace(fail(from_exception(std::current_exception())));
  }
  (*state).finish(std::move(*outcome));
}

// The completion of a task's coroutine. It carries the cancellation slot and no executor, so
// Asio emits into the coroutine directly (cancel() already runs on the strand). The state is let
// go on a later turn of the strand: its signal owns the coroutine's cancellation state, which
// Asio still touches while it unwinds the finished coroutine.
struct TaskDone {
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return core->slot(); }
  void operator()(std::exception_ptr) {
    boost::asio::post(strand, [held = std::move(core)] {});
  }
  std::shared_ptr<TaskCore> core;
  Strand strand;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Wraps a result in an optional, which Asio's completion machinery can default-construct.
template <class T>
boost::asio::awaitable<std::optional<Stored<T>>> capture(boost::asio::awaitable<T> step) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(step);
    co_return std::optional<std::monostate>(std::in_place);
  } else {
    co_return std::optional<T>(std::in_place, co_await std::move(step));
  }
}

template <class F>
boost::asio::awaitable<std::optional<Stored<std::invoke_result_t<F&>>>> call_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    fn();
    co_return std::optional<std::monostate>(std::in_place);
  } else {
    co_return std::optional<R>(std::in_place, fn());
  }
}

}  // namespace detail

template <class T>
class Task;

namespace detail {
template <class T>
boost::asio::awaitable<Result<T, RuntimeError>> join_task(Task<T> task);
}

// The handle of a spawned task. Dropping it, or cancel(), cancels the task through its
// cancellation slot: the operation it awaits ends with operation_aborted, and so does every later
// one. detach() lets it run to its end unowned.
template <class T>
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  bool valid() const noexcept { return state_ != nullptr; }
  bool done() const { return state_ && state_->finished(); }
  void cancel() {
    if (state_) detail::TaskCore::cancel(state_);
  }
  void detach() noexcept { state_.reset(); }

  // Waits for the task's outcome: its value, Cancelled when it ended by cancellation, or Failed
  // when it ended by another exception. Consumes the handle; if the caller is cancelled while it
  // waits, the task is cancelled with it. An empty handle yields Cancelled.
  boost::asio::awaitable<Result<T, RuntimeError>> join() && {
    return detail::join_task(std::move(*this));
  }

 private:
  friend class Runtime;
  friend boost::asio::awaitable<Result<T, RuntimeError>> detail::join_task<T>(Task<T>);
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
template <class T>
boost::asio::awaitable<Result<T, RuntimeError>> join_task(Task<T> task) {
  if (!task.state_) co_return fail(RuntimeError::cancelled());
  co_await task.state_->wait_finished();
  co_return task.state_->take();
}
}  // namespace detail

// ---- Blocking work and deadlines --------------------------------------------------------------

// Runs `fn` on the blocking pool `pool` and resumes the caller on its own executor with fn's
// result. Blocking work cannot be interrupted: a caller cancelled meanwhile resumes only once fn
// has returned, so whatever fn refers to stays alive while it runs.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(
    boost::asio::thread_pool::executor_type pool, F fn) {
  [[maybe_unused]] auto result = co_await boost::asio::co_spawn(
      pool, detail::call_blocking(std::move(fn)), boost::asio::use_awaitable);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_return;
  } else {
    co_return std::move(*result);
  }
}

// Runs `step` against a deadline `limit` after this wait starts, on `clock`. When the step ends
// first, its value is returned and an exception it threw is thrown on (never taken for a
// timeout). When the deadline passes first, the step is cancelled and the result is TimedOut;
// that result comes once the cancelled step has ended, so the step must honour cancellation, as
// every Asio operation does.
template <class T>
boost::asio::awaitable<Result<T, RuntimeError>> with_deadline(boost::asio::awaitable<T> step,
                                                              Clock::duration limit,
                                                              Clock& clock = steady_clock()) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  const Clock::time_point at = clock.now() + limit;
  auto [order, step_error, value, sleep_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::capture(std::move(step)), asio::deferred),
          asio::co_spawn(executor, clock.sleep_until(at), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (step_error) std::rethrow_exception(step_error);
    if constexpr (std::is_void_v<T>) {
      co_return Result<void, RuntimeError>{};
    } else {
      co_return Result<T, RuntimeError>(tl::in_place, std::move(*value));
    }
  }
  // The sleep itself failed only when this whole wait was cancelled.
  if (sleep_error) std::rethrow_exception(sleep_error);
  co_return fail(RuntimeError::timed_out());
}

// ---- The runtime ------------------------------------------------------------------------------

// One io_context run by two threads and a blocking pool. Dropping it stops the io_context, joins
// its threads, lets the blocking pool finish the work it was given (so a queued write is not
// lost; blocking work must end by itself), and destroys every unfinished task. It must not be
// dropped from one of its own threads.
class Runtime {
 public:
  static constexpr std::size_t kIoThreads = 2;
  static constexpr std::size_t kBlockingThreads = 4;

  explicit Runtime(std::size_t blocking_threads = kBlockingThreads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }
  boost::asio::thread_pool::executor_type blocking_executor() noexcept {
    return pool_.get_executor();
  }

  // Starts `task` on a strand of its own.
  template <class T>
  Task<T> spawn(boost::asio::awaitable<T> task) {
    Strand strand = boost::asio::make_strand(io_);
    auto state = std::make_shared<detail::TaskState<T>>(strand);
    boost::asio::co_spawn(strand, detail::run_task<T>(detail::TaskLease<T>(state), std::move(task)),
                          detail::TaskDone{state, strand});
    return Task<T>(std::move(state));
  }

  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    return runtime::run_blocking(blocking_executor(), std::move(fn));
  }

  // Runs `task` to its end from a thread outside the runtime (a command-line subcommand, a test)
  // and returns its value or throws its exception. T must be default-constructible.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                                 boost::asio::use_future)
        .get();
  }

 private:
  // The pool outlives the io_context: unfinished tasks may hold its executor.
  boost::asio::thread_pool pool_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// ---- The executor-neutral primitives of base/sync ----------------------------------------------

namespace detail {

class ParkedWaits;

// One wait of an Asio task on a sync::WaitPoint. It owns itself while parked; the completion
// is posted to the waiting task's executor (a wake runs under the primitive's lock).
class ReadyOp final : public sync::Waiter {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  ReadyOp(sync::WaitPoint point, boost::asio::any_io_executor executor, Handler handler)
      : point_(std::move(point)), executor_(std::move(executor)), handler_(std::move(handler)) {}

  template <class H>
  static void start(sync::WaitPoint point, H handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    auto op = std::make_shared<ReadyOp>(std::move(point), std::move(executor),
                                        Handler(std::move(handler)));
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<ReadyOp>(op)](boost::asio::cancellation_type) {
        if (auto o = weak.lock()) o->cancel();
      });
    }
    op->self_ = op;
    park(op);
  }

  void wake() noexcept override { complete({}); }

  // Takes the wait off its primitive and destroys its task, unless a wake came first (false).
  // Only for a context that no longer runs.
  bool abandon();

 private:
  static void park(const std::shared_ptr<ReadyOp>& op);
  void cancel();
  // Nothing of this object is touched once the completion is posted: it may run, and free
  // this, on another thread at once.
  void complete(boost::system::error_code ec);

  sync::WaitPoint point_;
  boost::asio::any_io_executor executor_;
  Handler handler_;
  std::shared_ptr<ReadyOp> self_;
  ParkedWaits* parked_ = nullptr;
};

// The waits of one execution context parked on base/sync primitives. Only the wait refers to its
// task, so nothing would ever destroy the task once its context stops; the runtime abandons
// them before it destroys its context, and the context's shutdown does the same for contexts
// that have no such owner. An abandoned wait is off its primitive, so a later send or drop on
// another thread touches nothing of the context.
class ParkedWaits final : public boost::asio::execution_context::service {
 public:
  using key_type = ParkedWaits;
  static inline boost::asio::execution_context::id id;

  explicit ParkedWaits(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  void add(const std::shared_ptr<ReadyOp>& op);
  void remove(ReadyOp* op);
  // Abandons every wait still parked; the context must no longer run.
  void abandon_all();

 private:
  void shutdown() override { abandon_all(); }

  std::mutex mutex_;
  std::unordered_map<ReadyOp*, std::weak_ptr<ReadyOp>> waits_;
};

template <class T>
boost::asio::awaitable<void> run_remote(boost::asio::awaitable<T> work,
                                        sync::OneshotSender<Result<T, RuntimeError>> result) {
  std::optional<Result<T, RuntimeError>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      outcome.emplace();
    } else {
      outcome.emplace(tl::in_place, co_await std::move(work));
    }
  } catch (...) {
    outcome.emplace(fail(from_exception(std::current_exception())));
  }
  (void)std::move(result).send(std::move(*outcome));
}

}  // namespace detail

// Waits until the point may hold; cancellable (operation_aborted), and the waiter is taken
// back then.
boost::asio::awaitable<void> ready(sync::WaitPoint point);

// The next item, or nothing once every sender is gone and the buffer is drained.
template <class T>
boost::asio::awaitable<std::optional<T>> recv(sync::Receiver<T>& rx) {
  for (;;) {
    Result<T, sync::ChannelError> r = rx.try_recv();
    if (r) co_return std::optional<T>(std::move(*r));
    if (r.error().kind() == sync::ChannelError::Kind::Closed) co_return std::nullopt;
    sync::WaitPoint point = rx.readable();
    co_await ready(std::move(point));
  }
}

// Waits for room; fails (handing the item back) only when the receiver is gone.
template <class T>
boost::asio::awaitable<Result<void, sync::SendFailure<T>>> send(sync::Sender<T>& tx, T item) {
  for (;;) {
    Result<void, sync::SendFailure<T>> r = tx.try_send(std::move(item));
    if (r || r.error().error.kind() == sync::ChannelError::Kind::Closed) co_return r;
    item = std::move(r.error().item);
    sync::WaitPoint point = tx.writable();
    co_await ready(std::move(point));
  }
}

// The value, or nothing when the sender went without sending.
template <class T>
boost::asio::awaitable<std::optional<T>> recv(sync::OneshotReceiver<T>& rx) {
  for (;;) {
    Result<T, sync::ChannelError> r = rx.try_recv();
    if (r) co_return std::optional<T>(std::move(*r));
    if (r.error().kind() == sync::ChannelError::Kind::Closed) co_return std::nullopt;
    sync::WaitPoint point = rx.ready();
    co_await ready(std::move(point));
  }
}

// Takes the notify's permit, waiting for one.
boost::asio::awaitable<void> notified(sync::Notify notify);

// Runs `work` as a task of the runtime for another executor (the UI's): the handle gives its
// outcome (Cancelled, Failed for an exception), and dropping or cancelling the handle cancels
// the task.
template <class T>
sync::RemoteTask<Result<T, RuntimeError>> spawn_on_runtime(Runtime& runtime,
                                                           boost::asio::awaitable<T> work) {
  auto [tx, rx] = sync::oneshot<Result<T, RuntimeError>>();
  auto task = std::make_shared<Task<void>>(
      runtime.spawn(detail::run_remote<T>(std::move(work), std::move(tx))));
  return sync::RemoteTask<Result<T, RuntimeError>>(std::move(rx), [task] { task->cancel(); });
}

}  // namespace marvek::runtime
