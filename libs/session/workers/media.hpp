#pragma once

// The desktop's side of one live media worker: `marvek-media-worker --live` in the `media`
// sandbox kind, behind its confinement receipt, with a command writer task and an event reader
// task between the holder's queues and the worker's pipes. The holder queues commands, takes
// events until their queue closes, and ends the session by firing `stop` or by dropping the
// handle: the writer then stops at once (also in the middle of a frame), aborts the reader, kills
// the worker and runs the confined shutdown. Every failure after the start only ends the session;
// the holder sees it as the closing of `events`.
//
// The command queue counts what it holds, so that a holder can tell how much room the worker has
// left before it offers a command it may just as well drop.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sync/channel.hpp"
#include "base/sync/notify.hpp"
#include "base/sync/oneshot.hpp"
#include "ipc/media/live.hpp"
#include "sandbox/host.hpp"
#include "session/connection/error.hpp"

namespace marvek::session::workers {

using ipc::media::MediaCommand;
using ipc::media::MediaEvent;

inline constexpr std::size_t kMediaCommandSlots = 256;
inline constexpr std::size_t kMediaEventSlots = 32;
// One frame to a worker is written whole within this time, or the session ends.
inline constexpr std::chrono::seconds kWorkerWriteDeadline{3};
inline constexpr std::string_view kWorkerWriteSubject = "writing to worker";

namespace detail {
struct CommandShared {
  std::atomic<std::size_t> queued{0};
};
}  // namespace detail

enum class CommandOffer : std::uint8_t { Queued, Full, Closed };

// Move-only: the one sending end of a session's command queue.
class MediaCommandSender {
 public:
  MediaCommandSender() = default;
  MediaCommandSender(sync::Sender<MediaCommand> tx, std::shared_ptr<detail::CommandShared> shared)
      : tx_(std::move(tx)), shared_(std::move(shared)) {}
  MediaCommandSender(MediaCommandSender&& other) noexcept
      : tx_(std::exchange(other.tx_, std::nullopt)), shared_(std::move(other.shared_)) {}
  MediaCommandSender& operator=(MediaCommandSender&& other) noexcept {
    if (this != &other) {
      close();
      tx_ = std::exchange(other.tx_, std::nullopt);
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~MediaCommandSender() = default;

  // Never waits.
  CommandOffer offer(MediaCommand command);
  std::size_t free_slots() const;
  bool is_closed() const { return !tx_ || tx_->is_closed(); }
  void close() { tx_.reset(); }

 private:
  std::optional<sync::Sender<MediaCommand>> tx_;
  std::shared_ptr<detail::CommandShared> shared_;
};

class MediaCommandReceiver {
 public:
  MediaCommandReceiver(sync::Receiver<MediaCommand> rx,
                       std::shared_ptr<detail::CommandShared> shared)
      : rx_(std::move(rx)), shared_(std::move(shared)) {}

  // The next command; none once the sender is gone and the queue is drained.
  boost::asio::awaitable<std::optional<MediaCommand>> recv();
  Result<MediaCommand, sync::ChannelError> try_recv();

 private:
  sync::Receiver<MediaCommand> rx_;
  std::shared_ptr<detail::CommandShared> shared_;
};

std::pair<MediaCommandSender, MediaCommandReceiver> media_command_queue(
    std::size_t capacity = kMediaCommandSlots);

// The one-shot stop signal: firing it or dropping its sender ends the session.
using StopSender = sync::OneshotSender<std::monostate>;
using StopReceiver = sync::OneshotReceiver<std::monostate>;

// The writer task of a session. `finished` gets its permit when the task's body is gone, however
// it ended; dropping the handle lets the task run on to its end.
struct MediaWorkerTask {
  runtime::Task<void> task;
  sync::Notify finished;

  MediaWorkerTask() = default;
  MediaWorkerTask(MediaWorkerTask&&) noexcept = default;
  MediaWorkerTask& operator=(MediaWorkerTask&& other) noexcept {
    if (this != &other) {
      task.detach();
      task = std::move(other.task);
      finished = std::move(other.finished);
    }
    return *this;
  }
  ~MediaWorkerTask() { task.detach(); }
};

// Gives a task's finish permit when it goes out of scope; held by the task's coroutine.
class FinishMark {
 public:
  explicit FinishMark(sync::Notify finished) : finished_(std::move(finished)) {}
  FinishMark(FinishMark&&) = delete;
  ~FinishMark() { finished_.notify(); }

 private:
  sync::Notify finished_;
};

struct MediaWorker {
  MediaCommandSender commands;        // capacity 256
  sync::Receiver<MediaEvent> events;  // capacity 32; closes when the session ends
  std::optional<StopSender> stop;
  MediaWorkerTask task;

  // Fires the stop signal (once; later calls do nothing).
  void send_stop() {
    if (!stop) return;
    StopSender sender = std::move(*stop);
    stop.reset();
    (void)std::move(sender).send(std::monostate{});
  }
};

struct MediaWorkerOptions {
  const sandbox::Host* host = nullptr;  // none: the system
  runtime::Clock* clock = nullptr;      // none: the steady clock; must outlive the session
  // The worker program; none: `marvek-media-worker` beside the running program.
  std::optional<std::filesystem::path> worker;
};

// Starts the live media worker in the media sandbox kind, waits for its confinement receipt
// and spawns the session's writer task on `rt`. Io when the worker cannot be located; Worker
// with the launcher's text when it cannot be started, or with the receipt's error text when its
// confinement is not proven (that worker is killed and shut down). No process is left behind
// by a failed start. `options` is read before the first wait only.
boost::asio::awaitable<Result<MediaWorker, ConnectionError>> start_media_worker(
    runtime::Runtime& rt, const MediaWorkerOptions& options = {});

// One command frame (request id `request_id`) written whole within kWorkerWriteDeadline:
// Timeout "writing to worker" when it passes, Io for a failed write, Worker with the frame
// error's text for a command past the worker's command limit (nothing is written then).
boost::asio::awaitable<Result<void, ConnectionError>> write_frame_with_deadline(
    boost::asio::writable_pipe& input, std::uint64_t request_id, const MediaCommand& command,
    runtime::Clock& clock);

}  // namespace marvek::session::workers
