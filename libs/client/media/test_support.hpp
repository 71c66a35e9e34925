#pragma once

// In-process media worker sessions for the media task's tests: each start gives a session whose
// writer task records every command it takes; the test sends the worker's events, ends the worker
// (closing its events) or stalls it (its queue then fills).

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/media/media_task.hpp"

namespace marvek::client::media::testing {

template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// What one fake worker took and what the test holds of it.
struct FakeWorker {
  std::mutex mutex;
  std::vector<MediaCommand> commands;
  std::optional<sync::Sender<MediaEvent>> events;
  std::atomic<bool> stalled{false};
  std::atomic<bool> io_ended{false};

  std::vector<MediaCommand> taken() {
    std::lock_guard lock(mutex);
    return commands;
  }
  void send(MediaEvent event) {
    std::lock_guard lock(mutex);
    if (events) (void)events->try_send(std::move(event));
  }
  // The worker process ends: its event stream closes.
  void exit() {
    std::lock_guard lock(mutex);
    events.reset();
  }
};

inline boost::asio::awaitable<void> fake_reader(MediaCommandReceiver& commands,
                                                std::shared_ptr<FakeWorker> worker) {
  for (;;) {
    if (worker->stalled) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::milliseconds(2));
      co_await timer.async_wait(boost::asio::use_awaitable);
      continue;
    }
    std::optional<MediaCommand> command = co_await commands.recv();
    if (!command) co_return;
    std::lock_guard lock(worker->mutex);
    worker->commands.push_back(std::move(*command));
  }
}

inline boost::asio::awaitable<void> stop_fired(session::workers::StopReceiver& stop) {
  (void)co_await runtime::recv(stop);
}

// Ends, as the real writer does, when the stop signal fires or its sender is dropped.
inline boost::asio::awaitable<void> fake_io(MediaCommandReceiver commands,
                                            session::workers::StopReceiver stop,
                                            std::shared_ptr<FakeWorker> worker,
                                            sync::Notify finished) {
  FinishMark mark(std::move(finished));
  const auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, fake_reader(commands, worker), boost::asio::deferred),
      boost::asio::co_spawn(executor, stop_fired(stop), boost::asio::deferred))
      .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  worker->exit();
  worker->io_ended = true;
}

// The start function and every worker it made.
class FakeWorkers : public std::enable_shared_from_this<FakeWorkers> {
 public:
  explicit FakeWorkers(runtime::Runtime& rt) : rt_(rt) {}

  MediaWorkerStart start() {
    return [self = shared_from_this()] { return start_one(self); };
  }
  // The next start fails with this text.
  void fail_next(std::string text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(text));
  }
  // Every start from now on stalls its worker at once.
  void stall_new(bool on) { stall_new_ = on; }
  std::size_t starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }
  std::shared_ptr<FakeWorker> worker(std::size_t i) {
    std::lock_guard lock(mutex_);
    return workers_.at(i);
  }
  std::shared_ptr<FakeWorker> last() {
    std::lock_guard lock(mutex_);
    return workers_.back();
  }

 private:
  static boost::asio::awaitable<Result<MediaWorker, ConnectionError>> start_one(
      std::shared_ptr<FakeWorkers> self) {
    std::unique_lock lock(self->mutex_);
    ++self->starts_;
    if (!self->failures_.empty()) {
      std::string text = std::move(self->failures_.front());
      self->failures_.pop_front();
      co_return fail(ConnectionError::worker(std::move(text)));
    }
    auto worker = std::make_shared<FakeWorker>();
    worker->stalled = self->stall_new_.load();
    auto [commands, command_rx] = media_command_queue();
    auto [events_tx, events] = sync::channel<MediaEvent>(kEventSlots);
    worker->events.emplace(std::move(events_tx));
    auto [stop_tx, stop_rx] = sync::oneshot<std::monostate>();
    MediaWorker session{std::move(commands), std::move(events), std::move(stop_tx),
                        MediaWorkerTask{}};
    session.task.task = self->rt_.spawn(
        fake_io(std::move(command_rx), std::move(stop_rx), worker, session.task.finished));
    self->workers_.push_back(std::move(worker));
    co_return session;
  }

  runtime::Runtime& rt_;
  std::mutex mutex_;
  std::deque<std::string> failures_;
  std::vector<std::shared_ptr<FakeWorker>> workers_;
  std::size_t starts_ = 0;
  std::atomic<bool> stall_new_{false};
};

}  // namespace marvek::client::media::testing
