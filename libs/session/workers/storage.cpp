/*
 * Keeps a sandboxed storage process and asks it one history request at a time over its pipes. Each
 * typed request goes through one call path that numbers and encodes it, exchanges frames under a
 * deadline, and on failure stops the child and marks the worker failed. The one exception is a
 * write that found no reader: the worker is then replaced and the request tried once more. Calls
 * on one worker must not overlap, because they share its pipes, its call counter and the outgoing
 * frame buffer.
 */
#include "session/workers/storage.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "ipc/framing_asio.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::session::workers {
namespace {

namespace asio = boost::asio;

// Counts bytes, not characters, and only the author and body; other fields and framing are not
// part of the batch budget.
std::size_t text_bytes(const ServerHistoryMessage& item) {
  return item.message.author.size() + item.message.body.size();
}

// A worker that ends its output before or inside a reply has ended early, whichever byte it
// stopped at.
ConnectionError read_error(const ipc::WorkerFrameError& error) {
  if (error.kind() == ipc::WorkerFrameError::Kind::Io &&
      error.io_error().kind() == IoErrorKind::UnexpectedEnd) {
    return ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"));
  }
  return ConnectionError::from_frame_error(error);
}

// Steps that run under the call's deadline: write the frame, read one reply frame, decode it and
// match its id. `unsent` is set when the write found no reader left: the frame was never there
// whole for the worker to take.
asio::awaitable<Result<HistoryReply, ConnectionError>> exchange(StorageWorker& worker,
                                                                std::uint64_t id, bool& unsent) {
  // The bytes are read from the worker's own buffer, which must stay unchanged until this step is
  // over.
  auto written = co_await ipc::framing::async_write_frame(*worker.input, worker.outgoing);
  if (!written) {
    // Only a failed write can set this. Once the frame is written, an early end of the output
    // leaves it false, since the worker may have acted on the request.
    unsent = written.error().kind() == IoErrorKind::BrokenPipe;
    co_return fail(ConnectionError::io(std::move(written).error()));
  }
  auto payload = co_await ipc::framing::async_read_frame(*worker.output, kStorageFrameLimit);
  if (!payload) co_return fail(read_error(payload.error()));
  auto frame = storage::decode_reply_frame(*payload);
  if (!frame) co_return fail(ConnectionError::from_frame_error(frame.error()));
  if (frame->request_id != id) co_return fail(ConnectionError::worker(std::string(kIdMismatch)));
  co_return std::move(frame->message);
}

// Marks the worker failed and returns once its child is gone.
asio::awaitable<void> give_up(StorageWorker& worker) {
  // Set before the wait, so a call made while the child is being stopped is already refused.
  worker.failed = true;
  boost::system::error_code ignored;
  if (worker.input) worker.input->close(ignored);
  if (worker.output) worker.output->close(ignored);
  co_await sandbox::stop_child(worker.child.child);
}

ConnectionError unexpected() { return ConnectionError::worker(std::string(kUnexpectedReply)); }

}  // namespace

// Blocks the calling thread, in 10 ms steps up to about kEndPatience, to let the child exit by
// itself after its input closes. A child that is not valid or has already exited costs no wait.
StorageWorker::~StorageWorker() {
  if (!child.child.valid() || child.child.try_wait()) return;
  boost::system::error_code ignored;
  if (input) input->close(ignored);
  // Before the first call the descriptor is still here and not in `input`; both are closed so that
  // the child sees end of file either way.
  child.stdin.reset();
  constexpr std::chrono::milliseconds kStep{10};
  for (auto waited = std::chrono::milliseconds{0}; waited < kEndPatience; waited += kStep) {
    std::this_thread::sleep_for(kStep);
    if (child.child.try_wait()) return;
  }
}

// Only spawns the process; the pipes are wrapped at the first call, when an executor is known. The
// worker keeps pointers to `host` and `clock`, so both must outlive it, and its own copy of the
// path for a restart.
Result<StorageWorker, ConnectionError> start_storage_worker(const std::filesystem::path& history,
                                                            const sandbox::Host& host,
                                                            runtime::Clock& clock) {
  auto path = sandbox::worker_path(sandbox::workers::kStorage, host);
  if (!path) return fail(ConnectionError::io(std::move(path).error()));
  auto command = sandbox::build_command(*path, sandbox::spec::Storage{history}, host);
  if (!command) return fail(ConnectionError::from_sandbox_error(command.error()));
  auto child = sandbox::spawn_piped(*command, sandbox::Stderr::Null);
  if (!child) return fail(ConnectionError::from_sandbox_error(child.error()));
  StorageWorker worker;
  worker.child = std::move(*child);
  worker.clock = &clock;
  worker.history = history;
  worker.host = &host;
  return worker;
}

namespace {

// One request on the worker as it is, under the call's deadline. Leaves a failed worker to the
// caller.
asio::awaitable<Result<HistoryReply, ConnectionError>> attempt(StorageWorker& worker,
                                                               const HistoryRequest& request,
                                                               runtime::Clock& clock,
                                                               bool& unsent) {
  // The counter belongs to the worker, so a replacement starts its own numbering and its first
  // call gets kFirstCallDeadline again.
  worker.calls += 1;
  const std::uint64_t id = worker.calls;
  const runtime::Clock::duration limit = id == 1 ? kFirstCallDeadline : kCallDeadline;
  auto frame = storage::encode_request_frame(id, request);
  if (!frame) co_return fail(ConnectionError::from_frame_error(frame.error()));
  worker.outgoing = std::move(*frame);
  // Done once per worker: the pipes stay bound to the executor of the first call, and later calls
  // reuse them.
  if (!worker.input) {
    const auto executor = co_await asio::this_coro::executor;
    worker.input = std::make_unique<asio::writable_pipe>(executor, worker.child.stdin.release());
    worker.output = std::make_unique<asio::readable_pipe>(executor, worker.child.stdout.release());
  }
  auto step = exchange(worker, id, unsent);
  auto bounded = co_await runtime::with_deadline(std::move(step), limit, clock);
  // Cleared only after the deadline call has returned, because the write reads from this buffer.
  worker.outgoing.clear();
  if (!bounded) co_return fail(ConnectionError::timeout(kTimeoutSubject));
  co_return std::move(*bounded);
}

}  // namespace

asio::awaitable<Result<HistoryReply, ConnectionError>> call_storage(StorageWorker& worker,
                                                                    HistoryRequest request) {
  // Failure is final for this object: later calls are refused without touching the pipes.
  if (worker.failed) co_return fail(ConnectionError::worker(std::string(kUnavailable)));
  runtime::Clock& clock = worker.clock != nullptr ? *worker.clock : runtime::steady_clock();
  bool unsent = false;
  Result<HistoryReply, ConnectionError> result = co_await attempt(worker, request, clock, unsent);
  // A worker that ended just before the write; one that may have read the request is not asked
  // again, so nothing is stored twice.
  if (!result && unsent && worker.host != nullptr) {
    // The old child is gone before the new one starts, so two workers do not run on the same
    // history.
    co_await give_up(worker);
    auto fresh = start_storage_worker(worker.history, *worker.host, clock);
    // The worker is still marked failed here, so later calls are refused instead of trying another
    // start.
    if (!fresh) co_return fail(std::move(fresh).error());
    worker = std::move(*fresh);
    unsent = false;
    // The last try: if this write finds no reader either, the failure below is final.
    result = co_await attempt(worker, request, clock, unsent);
  }
  // Timeouts count too: a late reply left in the pipe would otherwise be read as the answer to the
  // next request.
  if (!result) {
    co_await give_up(worker);
    co_return result;
  }
  // A refusal is a complete answer with the right id, so the worker stays usable although the
  // caller gets an error.
  if (auto* refused = std::get_if<storage::reply::Failed>(&*result)) {
    co_return fail(ConnectionError::worker(std::move(refused->text)));
  }
  co_return result;
}

// Returns the sizes of consecutive batches, in order, adding up to the number of items. With a
// text limit of 100, sizes 60, 40, 10 give {2, 1}: 60 + 40 just fits, 10 more does not.
std::vector<std::size_t> server_history_batches(const std::vector<ServerHistoryMessage>& items) {
  std::vector<std::size_t> batches;
  std::size_t at = 0;
  while (at < items.size()) {
    // The first item is taken whatever its size, so an oversized message travels alone and the
    // loop always advances.
    std::size_t count = 1;
    std::size_t sum = text_bytes(items[at]);
    while (at + count < items.size() && count < kBatchItems &&
           sum + text_bytes(items[at + count]) <= kBatchTextBytes) {
      sum += text_bytes(items[at + count]);
      ++count;
    }
    batches.push_back(count);
    at += count;
  }
  return batches;
}

// Batches are stored one after another, and the ids are joined in that order. An error stops the
// rest but does not undo batches already stored, and their ids are not returned.
asio::awaitable<Result<std::vector<std::int64_t>, ConnectionError>> store_server_history(
    StorageWorker& worker, std::vector<ServerHistoryMessage> items) {
  std::vector<std::int64_t> ids;
  ids.reserve(items.size());
  std::size_t at = 0;
  // All batch sizes are worked out before the loop body moves any message; sizes taken from
  // moved-from strings would be wrong.
  for (const std::size_t count : server_history_batches(items)) {
    storage::request::StoreServer batch;
    batch.messages.assign(
        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(at)),
        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(at + count)));
    at += count;
    HistoryRequest request = std::move(batch);
    auto reply = co_await call_storage(worker, std::move(request));
    if (!reply) co_return fail(std::move(reply).error());
    auto* stored = std::get_if<storage::reply::StoredIds>(&*reply);
    // A reply of the wrong type is an error for this call only; the worker is not marked failed.
    if (stored == nullptr) co_return fail(unexpected());
    ids.insert(ids.end(), stored->ids.begin(), stored->ids.end());
  }
  co_return ids;
}

asio::awaitable<Result<storage::reply::Page, ConnectionError>> request_page(
    StorageWorker& worker, HistoryRequest request) {
  auto reply = co_await call_storage(worker, std::move(request));
  if (!reply) co_return fail(std::move(reply).error());
  auto* page = std::get_if<storage::reply::Page>(&*reply);
  if (page == nullptr) co_return fail(unexpected());
  co_return std::move(*page);
}

asio::awaitable<Result<bool, ConnectionError>> request_applied(StorageWorker& worker,
                                                               HistoryRequest request) {
  auto reply = co_await call_storage(worker, std::move(request));
  if (!reply) co_return fail(std::move(reply).error());
  auto* applied = std::get_if<storage::reply::Applied>(&*reply);
  if (applied == nullptr) co_return fail(unexpected());
  // False is a successful answer, distinct from an error, so callers must check both the result
  // and its value.
  co_return applied->applied;
}

}  // namespace marvek::session::workers
