/*
 * Turns clock sleeps, task joins and waits on sync primitives into Asio awaitables, and runs them
 * on the runtime's threads. Test-clock sleeps and joins share one pattern: a one-slot channel is
 * listed under a mutex, awaited outside it, and taken off the list when the frame goes. Waits on
 * sync primitives own themselves and are recorded per execution context, so that the destructor
 * can destroy their tasks once the threads have joined.
 */
#include "base/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace marvek::runtime {

namespace asio = boost::asio;

std::string RuntimeError::message() const {
  switch (kind_) {
    case Kind::TimedOut:
      return "the operation timed out";
    case Kind::Cancelled:
      return "the task was cancelled";
    case Kind::Failed:
      return "the task failed";
  }
  return {};
}

std::string RuntimeError::debug() const {
  switch (kind_) {
    case Kind::TimedOut:
      return "TimedOut";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::Failed:
      // The format quotes and escapes the text: a failure with the text disk full prints as
      // Failed("disk full").
      return fmt::format("Failed({:?})", what_);
  }
  return {};
}

namespace {
// A cancelled channel wait reports channel_cancelled; callers of a sleep or a join see the
// operation_aborted that every other cancelled Asio wait gives.
asio::awaitable<void> receive_or_abort(detail::Wake& wake) {
  auto [ec] = co_await wake.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec == asio::experimental::error::channel_cancelled) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (ec) throw boost::system::system_error(ec);
}
}  // namespace

// ---- Clocks -----------------------------------------------------------------------------------

asio::awaitable<void> SteadyClock::sleep_until(time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  co_await timer.async_wait(asio::use_awaitable);
}

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  // Elapsed monotonic time, cast because the two clocks may count in different units: after 90 s
  // of advances this is wall_start_ plus 90 s.
  return wall_start_ +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

asio::awaitable<void> ManualClock::sleep_until(time_point at) {
  // One slot of buffer keeps a wake that arrives after the sleeper is listed but before it starts
  // to receive; without it try_send would find no receiver and the sleep would hang.
  auto wake = std::make_shared<detail::Wake>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    // A time equal to now counts as reached, as in advance().
    if (now_ >= at) co_return;
    sleepers_.push_back({at, wake});
  }
  changed_.notify_all();
  // Leaves the list however the sleep ends: woken, cancelled, or destroyed with its io_context.
  struct Forget {
    ManualClock& clock;
    const std::shared_ptr<detail::Wake>& wake;
    ~Forget() { clock.forget(wake); }
  } forget{*this, wake};
  co_await receive_or_abort(*wake);
}

void ManualClock::forget(const std::shared_ptr<detail::Wake>& wake) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sleepers_, [&](const Sleeper& s) { return s.wake == wake; });
  }
  changed_.notify_all();
}

// With the clock at 10 s, advance(5 s) wakes sleeps until 12 s and 15 s and leaves one until 16 s.
void ManualClock::advance(duration by) {
  std::vector<std::shared_ptr<detail::Wake>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (const Sleeper& s : sleepers_) {
      if (s.at <= now_) due.push_back(s.wake);
    }
    std::erase_if(sleepers_, [&](const Sleeper& s) { return s.at <= now_; });
  }
  // Sent after the lock is released, since a woken sleep takes the same mutex in forget().
  for (const auto& wake : due) wake->try_send(boost::system::error_code{});
  changed_.notify_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return sleepers_.size() >= count; });
}

// ---- Tasks ------------------------------------------------------------------------------------

namespace detail {

void TaskCore::cancel(const std::shared_ptr<TaskCore>& core) {
  std::lock_guard lock(core->mutex_);
  if (core->finished_ || !core->strand_) return;
  // Posted with the mutex held: release_strand() takes the same mutex, so the strand cannot be let
  // go between the check and the post.
  asio::post(*core->strand_, [core] {
    // On the strand: the task cannot finish while the signal is emitted.
    if (!core->finished()) core->signal_.emit(asio::cancellation_type::terminal);
  });
}

bool TaskCore::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TaskCore::mark_finished() {
  std::vector<std::shared_ptr<Wake>> wake;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    // Swapped under the same lock that sets the flag: a joiner is either in this list and woken
    // below, or comes later and sees finished_.
    wake.swap(joiners_);
  }
  for (const auto& joiner : wake) joiner->try_send(boost::system::error_code{});
}

void TaskCore::release_strand() {
  std::lock_guard lock(mutex_);
  strand_.reset();
}

asio::awaitable<void> TaskCore::wait_finished() {
  auto joiner = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    if (finished_) co_return;
    joiners_.push_back(joiner);
  }
  struct Forget {
    TaskCore& core;
    const std::shared_ptr<Wake>& joiner;
    ~Forget() {
      std::lock_guard lock(core.mutex_);
      std::erase(core.joiners_, joiner);
    }
  } forget{*this, joiner};
  co_await receive_or_abort(*joiner);
}

RuntimeError from_exception(std::exception_ptr error) {
  // The two specific handlers must come before std::exception, their base, or a cancellation would
  // be reported as a failure.
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted ||
        e.code() == asio::experimental::error::channel_cancelled) {
      return RuntimeError::cancelled();
    }
    return RuntimeError::failed(e.what());
  } catch (const asio::multiple_exceptions& e) {
    // The awaitable operators wrap the first failure of their branches.
    return from_exception(e.first_exception());
  } catch (const std::exception& e) {
    return RuntimeError::failed(e.what());
  } catch (...) {
    return RuntimeError::failed("unknown exception");
  }
}

}  // namespace detail

namespace detail {

void ReadyOp::park(const std::shared_ptr<ReadyOp>& op) {
  auto& context = asio::query(op->executor_, asio::execution::context);
  op->parked_ = &asio::use_service<ParkedWaits>(context);
  // Recorded before parking, because a wake may come from another thread as soon as the point
  // holds the waiter, and complete() then removes the record.
  op->parked_->add(op);
  // When park() returns false the wait completes here, without an error.
  if (!op->point_.park(*op)) op->complete({});
}

void ReadyOp::cancel() {
  // A failed unpark means that a wake came first and completes the wait; completing here too would
  // use a handler that has been moved out.
  if (point_.unpark(*this)) complete(asio::error::operation_aborted);
}

void ReadyOp::complete(boost::system::error_code ec) {
  parked_->remove(this);
  // A copy, because the posted completion owns this object and may free it on another thread
  // before post returns.
  asio::any_io_executor executor = executor_;
  asio::post(executor, [self = std::move(self_), handler = std::move(handler_), ec]() mutable {
    std::move(handler)(ec);
  });
}

bool ReadyOp::abandon() {
  if (!point_.unpark(*this)) return false;
  parked_->remove(this);
  // The task's frames go with the handler; the caller holds this object until then.
  Handler handler = std::move(handler_);
  self_.reset();
  return true;
}

void ParkedWaits::add(const std::shared_ptr<ReadyOp>& op) {
  std::lock_guard lock(mutex_);
  waits_.emplace(op.get(), op);
}

void ParkedWaits::remove(ReadyOp* op) {
  std::lock_guard lock(mutex_);
  waits_.erase(op);
}

void ParkedWaits::abandon_all() {
  // Destroying a task may wake or abandon others; each round takes what is still parked.
  for (;;) {
    std::vector<std::shared_ptr<ReadyOp>> parked;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waits_.begin(); it != waits_.end();) {
        if (auto op = it->second.lock()) {
          // The strong reference keeps the operation alive through abandon(), which resets its
          // self_.
          parked.push_back(std::move(op));
          ++it;
        } else {
          it = waits_.erase(it);
        }
      }
    }
    if (parked.empty()) return;
    // Outside the lock: unparking takes the primitive's lock, under which wakes remove waits.
    for (const auto& op : parked) (void)op->abandon();
  }
}

}  // namespace detail

boost::asio::awaitable<void> ready(sync::WaitPoint point) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code)>(
      [](auto handler, sync::WaitPoint p) {
        detail::ReadyOp::start(std::move(p), std::move(handler));
      },
      boost::asio::use_awaitable, std::move(point));
}

boost::asio::awaitable<void> notified(sync::Notify notify) {
  // GCC 12 miscompiles a co_await in a loop condition: keep it in the body.
  for (;;) {
    // Tried again after each wake, since another waiter may have taken the permit meanwhile.
    if (notify.try_acquire()) co_return;
    sync::WaitPoint point = notify.ready();
    co_await ready(std::move(point));
  }
}

// ---- The runtime ------------------------------------------------------------------------------

Runtime::Runtime(std::size_t blocking_threads)
    : pool_(blocking_threads), work_(asio::make_work_guard(io_)) {
  (void)asio::use_service<ShutdownMark>(io_);
  threads_.reserve(kIoThreads);
  // The work guard, built before the threads, keeps run() from returning while no task is queued.
  for (std::size_t i = 0; i < kIoThreads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  // stop() makes run() return although the work guard still stands; the joins then ensure that no
  // handler runs while tasks are destroyed.
  io_.stop();
  for (auto& thread : threads_) thread.join();
  // Pool work may refer to data in coroutine frames, so it ends before the unfinished tasks are
  // destroyed.
  pool_.join();
  // The context destroys its pending coroutines next; channels must no longer send.
  asio::use_service<ShutdownMark>(io_).begin();
  // Tasks parked on base/sync primitives are in no queue of the context: destroyed here.
  asio::use_service<detail::ParkedWaits>(io_).abandon_all();
}

}  // namespace marvek::runtime
