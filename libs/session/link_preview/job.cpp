#include "session/link_preview/job.hpp"

namespace marvek::session::link_preview {

std::string_view failure_name(PreviewFailure failure) noexcept {
  switch (failure) {
    case PreviewFailure::NoCard:
      return "NoCard";
    case PreviewFailure::Refused:
      return "Refused";
    case PreviewFailure::OverBudget:
      return "OverBudget";
    case PreviewFailure::NotHtml:
      return "NotHtml";
    case PreviewFailure::Unavailable:
      return "Unavailable";
    case PreviewFailure::Disabled:
      return "Disabled";
    case PreviewFailure::Forbidden:
      return "Forbidden";
    case PreviewFailure::TimedOut:
      return "TimedOut";
    case PreviewFailure::BadReply:
      return "BadReply";
  }
  return "Unknown";
}

std::pair<JobSender, JobReceiver> job_channel() { return sync::channel<std::monostate>(1); }

PreviewJobState::PreviewJobState(JobReceiver receiver, runtime::Clock& clock)
    : receiver_(std::move(receiver)), clock_(&clock), deadline_(clock.now() + kLifetime) {}

void PreviewJobState::mark_closed() {
  marked_.store(true, std::memory_order_release);
  mark_wake_.notify();
}

bool PreviewJobState::closed() {
  if (marked_closed()) return true;
  // Nothing is ever sent; an item that came anyway is dropped, the job only watches the end.
  for (;;) {
    auto item = receiver_.try_recv();
    if (item) continue;
    return item.error().kind() == sync::ChannelError::Kind::Closed;
  }
}

std::optional<PreviewFailure> deadline_state(PreviewJobState& job) {
  if (job.closed()) return PreviewFailure::Unavailable;
  if (job.clock().now() >= job.deadline()) return PreviewFailure::TimedOut;
  return std::nullopt;
}

namespace {

boost::asio::awaitable<void> channel_closed(JobReceiver& receiver) {
  // GCC 12 miscompiles a co_await in a loop condition: keep it in the body.
  for (;;) {
    auto item = co_await runtime::recv(receiver);
    if (!item) co_return;
  }
}

boost::asio::awaitable<void> mark_set(PreviewJobState& job, sync::Notify wake) {
  for (;;) {
    if (job.marked_closed()) break;
    co_await runtime::notified(wake);
  }
  // The notify holds one permit and wakes one waiter: pass it on to the next one.
  wake.notify();
}

}  // namespace

boost::asio::awaitable<void> job_closed(PreviewJobState& job) {
  namespace asio = boost::asio;
  if (job.closed()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  co_await asio::experimental::make_parallel_group(
      asio::co_spawn(executor, channel_closed(job.receiver_), asio::deferred),
      asio::co_spawn(executor, mark_set(job, job.mark_wake_), asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

}  // namespace marvek::session::link_preview
