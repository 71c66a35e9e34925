#include "session/workers/transfer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/sync/oneshot.hpp"
#include "ipc/framing_asio.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::session::workers {
namespace {

namespace asio = boost::asio;
namespace transfer = ipc::transfer;
using namespace asio::experimental::awaitable_operators;

// The sessions that have not ended, counted from their start to their worker's end.
struct LiveSessions {
  std::mutex lock;
  std::condition_variable ended;
  std::size_t count = 0;
};

LiveSessions& live_sessions() {
  static LiveSessions sessions;
  return sessions;
}

// Counts one session for as long as it lives; the session's task owns it.
class LiveSession {
 public:
  LiveSession() {
    std::lock_guard held(live_sessions().lock);
    ++live_sessions().count;
  }
  ~LiveSession() {
    {
      std::lock_guard held(live_sessions().lock);
      --live_sessions().count;
    }
    live_sessions().ended.notify_all();
  }
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
};

// Forwards decoded events until the first bad frame, the end of the worker's output or a
// dropped event queue. `done` is dropped when the reader ends, also when it is aborted. The
// writer owns `events` and closes it only after the request queue, so a holder that has seen
// the end can no longer hand in a request that nobody would read.
asio::awaitable<void> read_events(UniqueFd output, sync::Sender<TransferEvent>& events,
                                  sync::OneshotSender<std::monostate> done) {
  (void)done;
  asio::readable_pipe pipe(co_await asio::this_coro::executor, output.release());
  for (;;) {
    auto payload = co_await ipc::framing::async_read_frame(pipe, transfer::kTransferFrameLimit);
    if (!payload) co_return;
    auto frame = transfer::decode_event_frame(*payload);
    if (!frame) co_return;
    TransferEvent event = std::move(frame->message);
    auto sent = co_await runtime::send(events, std::move(event));
    if (!sent) co_return;
  }
}

// Waits for the end of the reader.
asio::awaitable<void> reader_end(sync::OneshotReceiver<std::monostate>& done) {
  (void)co_await runtime::recv(done);
}

asio::awaitable<void> write_requests(runtime::Runtime& rt, sandbox::SandboxedChild child,
                                     sync::Receiver<TransferRequest> requests,
                                     sync::Sender<TransferEvent> events, runtime::Clock& clock,
                                     std::unique_ptr<LiveSession> counted) {
  (void)counted;
  const auto executor = co_await asio::this_coro::executor;
  asio::writable_pipe input(executor, child.stdin.release());
  auto [done_tx, done_rx] = sync::oneshot<std::monostate>();
  runtime::Task<void> reader =
      rt.spawn(read_events(std::move(child.stdout), events, std::move(done_tx)));
  bool reader_finished = false;

  for (;;) {
    auto next = co_await (runtime::recv(requests) || reader_end(done_rx));
    if (next.index() == 1) {
      reader_finished = true;
      break;
    }
    std::optional<TransferRequest> request = std::get<0>(std::move(next));
    if (!request) break;  // every sender is gone
    auto written = co_await write_frame_with_deadline(input, transfer::kRequestId, *request, clock);
    if (!written) break;  // the holder sees the end as the closing of its event queue
  }
  // Nothing more is read from the queue; the holder's later requests fail at once.
  requests.reset();

  boost::system::error_code ignored;
  input.close(ignored);
  if (!reader_finished) {
    auto waited = co_await runtime::with_deadline(reader_end(done_rx), kTransferReaderGrace, clock);
    if (!waited) {
      reader.cancel();
      co_await reader_end(done_rx);
    }
  }
  events.reset();
  if (!child.child.try_wait()) {
    if (!child.child.kill()) co_return;
  }
  (void)co_await child.child.wait();
}

}  // namespace

Result<TransferWorker, ConnectionError> start_transfer_worker_blocking(
    runtime::Runtime& rt, const std::optional<std::filesystem::path>& file,
    TransferOptions options) {
  const sandbox::Host& host = options.host != nullptr ? *options.host : sandbox::system_host();
  runtime::Clock& clock = options.clock != nullptr ? *options.clock : runtime::steady_clock();
  auto path = sandbox::worker_path(sandbox::workers::kTransfer, host);
  if (!path) return fail(ConnectionError::io(std::move(path).error()));
  auto command = sandbox::build_command(*path, sandbox::spec::Transfer{file}, host);
  if (!command) return fail(ConnectionError::from_sandbox_error(command.error()));
  auto child = sandbox::spawn_piped(*command, sandbox::Stderr::Null);
  if (!child) return fail(ConnectionError::from_sandbox_error(child.error()));

  auto [request_tx, request_rx] = sync::channel<TransferRequest>(kTransferRequestCapacity);
  auto [event_tx, event_rx] = sync::channel<TransferEvent>(kTransferEventCapacity);
  rt.spawn(write_requests(rt, std::move(*child), std::move(request_rx), std::move(event_tx), clock,
                          std::make_unique<LiveSession>()))
      .detach();
  return TransferWorker{std::move(request_tx), std::move(event_rx)};
}

bool wait_for_transfer_sessions(std::chrono::milliseconds patience) {
  std::unique_lock held(live_sessions().lock);
  return live_sessions().ended.wait_for(held, patience, [] { return live_sessions().count == 0; });
}

asio::awaitable<Result<void, ConnectionError>> write_frame_with_deadline(
    asio::writable_pipe& input, std::uint64_t request_id, const TransferRequest& request,
    runtime::Clock& clock) {
  auto frame = ipc::framing::encode_frame(request_id, request, transfer::kTransferFrameLimit);
  if (!frame) co_return fail(ConnectionError::from_frame_error(frame.error()));
  const Bytes bytes = std::move(*frame);
  auto written = co_await runtime::with_deadline(ipc::framing::async_write_frame(input, bytes),
                                                 kTransferWriteDeadline, clock);
  if (!written) co_return fail(ConnectionError::timeout(kTransferWriteSubject));
  if (!*written) co_return fail(ConnectionError::io(std::move(*written).error()));
  co_return Result<void, ConnectionError>{};
}

}  // namespace marvek::session::workers
