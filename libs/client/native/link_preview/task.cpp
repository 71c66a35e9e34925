#include "client/native/link_preview/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint8_t kCannotStart = 4;
constexpr std::uint8_t kDeadlinePassed = 7;
// How often a full event channel is tried again.
constexpr std::chrono::milliseconds kFullRetry{20};

// Runs the pipeline in a task of its own, so that a fetch the task stops waiting for still runs
// to its end; the outcome goes on `done`, whose closing without one counts as a failed start.
asio::awaitable<void> run_fetch(PreviewPipeline pipeline, PreviewTarget target,
                                std::shared_ptr<CancelToken> token,
                                connection::Sender<PreviewOutcome> done) {
  PreviewOutcome outcome = preview_outcome::Failed{kCannotStart};
  try {
    auto pending = pipeline(std::move(target), std::move(token));
    outcome = co_await std::move(pending);
  } catch (const std::exception&) {
  }
  (void)done.try_send(std::move(outcome));
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

ClientEvent preview_event(std::uint64_t number, PreviewOutcome outcome) {
  ClientEvent event;
  event.kind = 0;
  event.update =
      client::ClientUpdate{client::update::LinkPreviewResult{static_cast<std::uint32_t>(number)}};
  event.preview = PreviewReady{number, std::move(outcome)};
  return event;
}

enum class Sent : std::uint8_t { Sent, SlotWritten, Closed };

// Sends without ever blocking the slot's watch: a full channel is tried again, and with
// `slot_wins` a write to the slot drops the event.
asio::awaitable<Sent> send_event(PreviewTaskInputs& in, const ClientEvent& event, bool slot_wins) {
  for (;;) {
    if (slot_wins && in.wanted.has_changed()) co_return Sent::SlotWritten;
    if (in.wanted.closed()) co_return Sent::Closed;
    if (!in.events.receiver_alive()) co_return Sent::Closed;
    if (in.events.try_send(event)) co_return Sent::Sent;
    if (slot_wins) {
      co_await (in.wanted.changed() || pause(kFullRetry));
    } else {
      co_await pause(kFullRetry);
    }
  }
}

}  // namespace

asio::awaitable<void> CancelToken::wait() {
  while (!cancelled()) co_await runtime::notified(wake_);
  // Whoever else waits hears of it too.
  wake_.notify();
}

PreviewPipeline preview_pipeline_stand_in() {
  return [](PreviewTarget, std::shared_ptr<CancelToken>) -> asio::awaitable<PreviewOutcome> {
    co_return preview_outcome::Failed{kCannotStart};
  };
}

asio::awaitable<void> link_preview_task(std::unique_ptr<PreviewTaskInputs> inputs) {
  PreviewTaskInputs& in = *inputs;
  runtime::Clock& clock = in.clock != nullptr ? *in.clock : runtime::steady_clock();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (;;) {
    // 1. Reading marks the version seen.
    std::optional<PreviewTarget> target = in.wanted.get();
    if (!target) {
      if (!co_await in.wanted.changed()) co_return;
      continue;
    }
    // 2.
    const std::uint64_t number = target->request.number;
    auto token = std::make_shared<CancelToken>();
    auto [done, finished] = connection::make_channel<PreviewOutcome>(executor, 1);
    // Taken before the fetch starts, which may run at once on another thread.
    const runtime::Clock::time_point deadline = clock.now() + kPreviewDeadline;
    asio::co_spawn(executor, run_fetch(in.pipeline, std::move(*target), token, std::move(done)),
                   asio::detached);

    // 3. Every wake looks at the slot, then the deadline, then the fetch.
    std::optional<std::optional<PreviewOutcome>> outcome;
    bool report = false;
    for (;;) {
      if (!outcome) {
        auto woke =
            co_await (in.wanted.changed() || clock.sleep_until(deadline) || finished.receive());
        if (woke.index() == 2) outcome = std::move(std::get<2>(woke));
      } else {
        co_await (in.wanted.changed() || clock.sleep_until(deadline));
      }
      if (in.wanted.has_changed() || in.wanted.closed()) {
        // A newer request or a withdrawal: the fetch is told to stop and driven to its end.
        token->cancel();
        if (!outcome) outcome = co_await finished.receive();
        break;
      }
      if (clock.now() >= deadline) {
        token->cancel();
        const ClientEvent failed = preview_event(number, preview_outcome::Failed{kDeadlinePassed});
        const Sent sent = co_await send_event(in, failed, false);
        if (!outcome) outcome = co_await finished.receive();
        if (sent == Sent::Closed) co_return;
        break;
      }
      if (outcome) {
        report = true;
        break;
      }
    }
    if (in.wanted.closed() && !in.wanted.has_changed()) co_return;
    if (report) {
      PreviewOutcome result =
          *outcome ? std::move(**outcome) : PreviewOutcome{preview_outcome::Failed{kCannotStart}};
      const ClientEvent ready = preview_event(number, std::move(result));
      const Sent sent = co_await send_event(in, ready, true);
      if (sent == Sent::Closed) co_return;
      if (sent == Sent::SlotWritten) continue;
    } else if (in.wanted.has_changed()) {
      continue;
    }
    // 5. The same request is not fetched twice.
    if (!co_await in.wanted.changed()) co_return;
  }
}

}  // namespace marvek::client::native
