#pragma once

// The record one link-preview job shares between its steps, its one-byte failure codes, and the
// bound every network and worker step runs under: the job's cancellation and its deadline.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"

namespace marvek::session::link_preview {

enum class PreviewFailure : std::uint8_t {
  NoCard = 0,
  Refused = 1,
  OverBudget = 2,
  NotHtml = 3,
  Unavailable = 4,
  Disabled = 5,
  Forbidden = 6,
  TimedOut = 7,
  BadReply = 8,
};

std::string_view failure_name(PreviewFailure failure) noexcept;

// The job channel carries no values: the caller keeps the only sender for as long as it wants the
// job, and dropping it cancels the job.
using JobSender = sync::Sender<std::monostate>;
using JobReceiver = sync::Receiver<std::monostate>;
std::pair<JobSender, JobReceiver> job_channel();

class PreviewJobState {
 public:
  static constexpr std::uint64_t kMaxBytesReceived = 14ULL * 1024 * 1024;
  static constexpr std::uint64_t kMaxRedirects = 3;
  static constexpr std::chrono::seconds kLifetime{30};

  // The deadline is the job's start on `clock` plus its lifetime. The clock must outlive the job.
  PreviewJobState(JobReceiver receiver, runtime::Clock& clock = runtime::steady_clock());

  // Every byte read from the network during the job, and the redirects followed; the steps
  // compare them against the limits above.
  std::uint64_t bytes_received = 0;
  std::uint64_t redirects_followed = 0;

  runtime::Clock& clock() const noexcept { return *clock_; }
  runtime::Clock::time_point deadline() const noexcept { return deadline_; }

  // Set when a name lookup ran out of time: it counts as a closed job channel from then on and
  // wakes every wait on job_closed.
  void mark_closed();
  bool marked_closed() const noexcept { return marked_.load(std::memory_order_acquire); }
  // The caller dropped its sender (or the mark is set).
  bool closed();

 private:
  friend boost::asio::awaitable<void> job_closed(PreviewJobState& job);

  JobReceiver receiver_;
  runtime::Clock* clock_;
  runtime::Clock::time_point deadline_;
  std::atomic<bool> marked_{false};
  sync::Notify mark_wake_;
};

// Unavailable (4) when the job is closed, TimedOut (7) when its deadline has come, nothing while
// it runs. Closed wins over a passed deadline.
std::optional<PreviewFailure> deadline_state(PreviewJobState& job);

// Completes once the job is closed; any number of steps may wait on it at once.
boost::asio::awaitable<void> job_closed(PreviewJobState& job);

// Runs `step` (an awaitable of a Result) against the job: its value when it succeeds first;
// Unavailable when the job closes first or the step fails; TimedOut when the earlier of now +
// `limit` and the job's deadline comes first. The losers are cancelled and have ended before this
// returns.
template <class T, class E>
boost::asio::awaitable<Result<T, PreviewFailure>> bounded_step(
    PreviewJobState& job, runtime::Clock::duration limit,
    boost::asio::awaitable<Result<T, E>> step) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  auto& clock = job.clock();
  const auto at = std::min(clock.now() + limit, job.deadline());
  auto [order, step_error, result, closed_error, sleep_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(step), asio::deferred),
          asio::co_spawn(executor, job_closed(job), asio::deferred),
          asio::co_spawn(executor, clock.sleep_until(at), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  switch (order[0]) {
    case 0:
      if (step_error || !result) co_return fail(PreviewFailure::Unavailable);
      if constexpr (std::is_void_v<T>) {
        co_return Result<void, PreviewFailure>{};
      } else {
        co_return Result<T, PreviewFailure>(tl::in_place, std::move(*result));
      }
    case 1:
      co_return fail(PreviewFailure::Unavailable);
    default:
      // The sleep itself fails only when this whole wait is cancelled.
      if (sleep_error) std::rethrow_exception(sleep_error);
      co_return fail(PreviewFailure::TimedOut);
  }
}

}  // namespace marvek::session::link_preview
