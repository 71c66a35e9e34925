#include "session/workers/media.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <string>

#include "ipc/framing.hpp"
#include "ipc/framing_asio.hpp"
#include "ipc/host/preview_lifecycle.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::session::workers {

namespace asio = boost::asio;
namespace lifecycle = ipc::host::preview_lifecycle;
using namespace asio::experimental::awaitable_operators;

// ---- Command queue ----

CommandOffer MediaCommandSender::offer(MediaCommand command) {
  if (!tx_) return CommandOffer::Closed;
  shared_->queued.fetch_add(1);
  auto sent = tx_->try_send(std::move(command));
  if (sent) return CommandOffer::Queued;
  shared_->queued.fetch_sub(1);
  return sent.error().error.kind() == sync::ChannelError::Kind::Full ? CommandOffer::Full
                                                                     : CommandOffer::Closed;
}

std::size_t MediaCommandSender::free_slots() const {
  if (!tx_) return 0;
  const std::size_t capacity = tx_->capacity();
  const std::size_t queued = shared_->queued.load();
  return queued >= capacity ? 0 : capacity - queued;
}

asio::awaitable<std::optional<MediaCommand>> MediaCommandReceiver::recv() {
  std::optional<MediaCommand> command = co_await runtime::recv(rx_);
  if (command) shared_->queued.fetch_sub(1);
  co_return command;
}

Result<MediaCommand, sync::ChannelError> MediaCommandReceiver::try_recv() {
  auto command = rx_.try_recv();
  if (command) shared_->queued.fetch_sub(1);
  return command;
}

std::pair<MediaCommandSender, MediaCommandReceiver> media_command_queue(std::size_t capacity) {
  auto shared = std::make_shared<detail::CommandShared>();
  auto [tx, rx] = sync::channel<MediaCommand>(capacity);
  return {MediaCommandSender(std::move(tx), shared), MediaCommandReceiver(std::move(rx), shared)};
}

// ---- One frame ----

asio::awaitable<Result<void, ConnectionError>> write_frame_with_deadline(
    asio::writable_pipe& input, std::uint64_t request_id, const MediaCommand& command,
    runtime::Clock& clock) {
  // The worker reads no command frame past its limit, so none is written.
  auto frame = ipc::framing::encode_frame(request_id, command, ipc::media::kLiveCommandLimit);
  if (!frame) co_return fail(ConnectionError::from_frame_error(frame.error()));
  const Bytes bytes = std::move(*frame);
  auto written = co_await runtime::with_deadline(ipc::framing::async_write_frame(input, bytes),
                                                 kWorkerWriteDeadline, clock);
  if (!written) co_return fail(ConnectionError::timeout(kWorkerWriteSubject));
  if (!*written) co_return fail(ConnectionError::io(std::move(*written).error()));
  co_return Result<void, ConnectionError>{};
}

namespace {

using Done = sync::OneshotSender<std::monostate>;
using DoneWatch = sync::OneshotReceiver<std::monostate>;

// Hands each decoded event on, waiting for room. Ends silently at the end of the output, a read
// or frame error, or a dropped event queue; `done` goes with it, also when it is aborted, and so
// does the event sender, which closes the holder's queue.
asio::awaitable<void> read_events(UniqueFd output, sync::Sender<MediaEvent> events, Done done) {
  (void)done;
  asio::readable_pipe pipe(co_await asio::this_coro::executor, output.release());
  for (;;) {
    auto payload = co_await ipc::framing::async_read_frame(pipe, ipc::media::kLiveEventLimit);
    if (!payload) co_return;
    auto decoded = ipc::framing::decode_frame<MediaEvent>(*payload);
    if (!decoded) co_return;
    MediaEvent event = std::move(decoded->message);
    auto sent = co_await runtime::send(events, std::move(event));
    if (!sent) co_return;
  }
}

asio::awaitable<void> reader_end(DoneWatch& done) { (void)co_await runtime::recv(done); }

// Fires when the stop signal is sent or its sender is dropped.
asio::awaitable<void> stop_fired(StopReceiver& stop) { (void)co_await runtime::recv(stop); }

// Writes the queued commands one whole frame at a time until the queue closes, a write fails or
// the reader ends (`reader_finished` is set then).
asio::awaitable<void> pump(MediaCommandReceiver& commands, asio::writable_pipe& input,
                           DoneWatch& done, bool& reader_finished, runtime::Clock& clock) {
  for (;;) {
    auto next = co_await (commands.recv() || reader_end(done));
    if (next.index() == 1) {
      reader_finished = true;
      co_return;
    }
    std::optional<MediaCommand> command = std::get<0>(std::move(next));
    if (!command) co_return;
    auto written = co_await write_frame_with_deadline(input, 0, *command, clock);
    if (!written) co_return;  // the holder sees the end as the closing of its event queue
  }
}

struct WriterState {
  sandbox::SandboxedChild child;
  lifecycle::Confinement confinement;
  std::optional<MediaCommandReceiver> commands;
  StopReceiver stop;
  sync::Sender<MediaEvent> events;
};

asio::awaitable<void> run_writer(runtime::Runtime* rt, std::unique_ptr<WriterState> state,
                                 runtime::Clock* clock, sync::Notify finished) {
  FinishMark mark(std::move(finished));
  const auto executor = co_await asio::this_coro::executor;
  asio::writable_pipe input(executor, state->child.stdin.release());
  auto [done_tx, done_rx] = sync::oneshot<std::monostate>();
  runtime::Task<void> reader = rt->spawn(
      read_events(std::move(state->child.stdout), std::move(state->events), std::move(done_tx)));
  bool reader_finished = false;

  (void)co_await (pump(*state->commands, input, done_rx, reader_finished, *clock) ||
                  stop_fired(state->stop));
  // Nothing more is taken from the queue; the holder's later offers fail at once.
  state->commands.reset();

  // The kill also ends a read the abort could not reach: the worker's output closes with it.
  if (!reader_finished) reader.cancel();
  (void)state->child.child.kill();
  if (!reader_finished) co_await reader_end(done_rx);
  co_await lifecycle::shutdown(std::move(state->confinement), state->child.child);
  boost::system::error_code ignored;
  input.close(ignored);
}

}  // namespace

asio::awaitable<Result<MediaWorker, ConnectionError>> start_media_worker(
    runtime::Runtime& rt, const MediaWorkerOptions& options) {
  const sandbox::Host& host = options.host != nullptr ? *options.host : sandbox::system_host();
  runtime::Clock* clock = options.clock != nullptr ? options.clock : &runtime::steady_clock();
  std::filesystem::path worker;
  if (options.worker) {
    worker = *options.worker;
  } else {
    auto located = sandbox::worker_path(sandbox::workers::kMedia, host);
    if (!located) co_return fail(ConnectionError::io(std::move(located).error()));
    worker = std::move(*located);
  }
  auto spawned = sandbox::spawn_worker(sandbox::spec::Media{}, worker, host);
  if (!spawned) co_return fail(ConnectionError::from_sandbox_error(spawned.error()));
  auto child = std::make_unique<sandbox::SandboxedChild>(std::move(*spawned));
  auto confinement = lifecycle::Confinement::take_from(child->child);
  if (!confinement) {
    co_await sandbox::stop_child(child->child);
    co_return fail(ConnectionError::worker("the media worker gave no confinement receipt"));
  }
  // Nothing is written to the worker before its receipt has been accepted.
  auto receipt = co_await lifecycle::await_receipt(*confinement);
  if (!receipt) {
    const std::string text = receipt.error().message();
    (void)child->child.kill();
    co_await lifecycle::shutdown(std::move(*confinement), child->child);
    co_return fail(ConnectionError::worker(text));
  }

  auto [commands, command_rx] = media_command_queue();
  auto [events_tx, events] = sync::channel<MediaEvent>(kMediaEventSlots);
  auto [stop_tx, stop_rx] = sync::oneshot<std::monostate>();
  auto state = std::make_unique<WriterState>(WriterState{std::move(*child), std::move(*confinement),
                                                         std::move(command_rx), std::move(stop_rx),
                                                         std::move(events_tx)});
  MediaWorker session{std::move(commands), std::move(events), std::move(stop_tx),
                      MediaWorkerTask{}};
  session.task.task = rt.spawn(run_writer(&rt, std::move(state), clock, session.task.finished));
  co_return session;
}

}  // namespace marvek::session::workers
