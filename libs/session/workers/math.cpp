/*
 * Runs LaTeX requests against a sandboxed math process over two pipes. A call fills the empty slot
 * by spawning a worker, numbers its request, and writes and reads one frame under a deadline. The
 * reply's id, image bounds and coverage are then checked before it is handed over. An error reply
 * keeps the worker for the next call; other failures after the start go through one exit that
 * empties the slot and reaps the process. Calls on one session must not overlap, since they share
 * the slot, the pipes and the id counter.
 */
#include "session/workers/math.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include "ipc/base64.hpp"
#include "ipc/framing_asio.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::session::workers {
namespace {

namespace asio = boost::asio;
using ipc::host::WorkerError;
using ipc::math::MathReply;
using ipc::math::MathRequest;
namespace reply = ipc::math::reply;

// At most `limit` Unicode scalar values; the text is valid UTF-8 (the frame codec checked it).
std::string cut_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls just before the first character past the limit: "aé" with limit 1 stops at index 1,
    // before the lead byte of "é", and gives "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

Result<MathWorker, WorkerError> start(const std::filesystem::path& worker,
                                      const sandbox::Host& host, const asio::any_io_executor& ex) {
  auto command = sandbox::build_command(worker, sandbox::spec::Math{}, host);
  if (!command) return fail(WorkerError::sandbox(std::move(command).error()));
  auto child = sandbox::spawn_piped(*command, sandbox::Stderr::Null);
  if (!child) return fail(WorkerError::sandbox(std::move(child).error()));
  MathWorker w;
  w.child = std::move(child->child);
  // release() gives up the descriptor, so the pipe object is from here on its only owner and
  // closes it.
  w.input = std::make_unique<asio::writable_pipe>(ex, child->stdin.release());
  w.output = std::make_unique<asio::readable_pipe>(ex, child->stdout.release());
  return w;
}

// The write and the read of one exchange, run under its deadline.
asio::awaitable<Result<MathReply, WorkerError>> exchange(MathWorker& worker, const Bytes& frame,
                                                         std::uint64_t id) {
  auto written = co_await ipc::framing::async_write_frame(*worker.input, frame);
  if (!written) co_return fail(WorkerError::io(std::move(written).error()));
  auto payload =
      co_await ipc::framing::async_read_frame(*worker.output, ipc::framing::limits::kMath);
  if (!payload) co_return fail(WorkerError(std::move(payload).error()));
  auto decoded = ipc::framing::decode_frame<MathReply>(*payload);
  if (!decoded) co_return fail(WorkerError(std::move(decoded).error()));
  // A reply with another id does not belong to this request, so the stream can no longer be
  // trusted to be in step and the caller ends the worker.
  if (decoded->request_id != id) co_return fail(WorkerError::invalid_response());
  co_return std::move(decoded->message);
}

// Ends the worker at once and empties the slot; returns once the process is reaped.
asio::awaitable<void> end_worker(MathWorkerSlot& slot) {
  if (!slot) co_return;
  // The slot is emptied before the wait below, so whoever looks at it while the process is being
  // reaped finds no half-closed worker.
  MathWorker worker = std::move(*slot);
  slot.reset();
  boost::system::error_code ignored;
  if (worker.input) worker.input->close(ignored);
  if (worker.output) worker.output->close(ignored);
  co_await sandbox::stop_child(worker.child);
}

// Whether the coverage is canonical base64 of exactly width × height bytes. The length is
// looked at first, so a wrong size costs no decoding; the desktop decodes the text again when
// it keeps the image.
bool coverage_matches(const reply::Ok& ok) {
  // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t{ok.width} * ok.height;
  if (ipc::base64::decoded_length(ok.alpha) != pixels) return false;
  const auto coverage = ipc::base64::decode(ok.alpha);
  return coverage && coverage->size() == pixels;
}

}  // namespace

// The pixel cap is tighter than the two side limits together: 4096 × 512 is exactly 2,097,152 and
// passes, 4096 × 513 fails although both sides are in range. The baseline may equal the height.
bool math_reply_in_bounds(const reply::Ok& ok) noexcept {
  return ok.width >= 1 && ok.width <= 4096 && ok.height >= 1 && ok.height <= 1024 &&
         std::uint64_t{ok.width} * ok.height <= 2'097'152 && ok.baseline <= ok.height;
}

asio::awaitable<Result<MathSuccess, WorkerError>> run_math_session(
    MathSessionState& session, const std::filesystem::path& worker, const std::string& latex,
    bool display, float size, MathSessionOptions options) {
  const sandbox::Host& host = options.host != nullptr ? *options.host : sandbox::system_host();
  runtime::Clock& clock = options.clock != nullptr ? *options.clock : runtime::steady_clock();
  MathWorkerSlot& slot = session.worker;
  if (!slot) {
    const auto executor = co_await asio::this_coro::executor;
    auto started = start(worker, host, executor);
    if (!started) co_return fail(std::move(started).error());
    slot = std::move(*started);
  }
  // Taken before encoding, so a request that cannot be encoded uses up an id as well.
  const std::uint64_t id = ++session.last_id;
  auto frame = ipc::framing::encode_frame(id, MathRequest{latex, display, size},
                                          ipc::framing::limits::kMath);
  if (!frame) {
    co_await end_worker(slot);
    co_return fail(WorkerError::frame(std::move(frame).error()));
  }

  // The step holds references to the worker and the frame; both stay in place in this coroutine
  // until the deadline call returns.
  auto step = exchange(*slot, *frame, id);
  auto bounded = co_await runtime::with_deadline(std::move(step), kMathExchangeDeadline, clock);
  // Two layers are folded into one: the outer result tells whether the deadline held, the inner
  // one how the exchange went.
  Result<MathReply, WorkerError> outcome =
      bounded ? std::move(*bounded) : Result<MathReply, WorkerError>(fail(WorkerError::timeout()));
  if (outcome) {
    // The id matched: this is an answer of the worker, whatever it says.
    slot->answered += 1;
    if (auto* err = std::get_if<reply::Err>(&*outcome)) {
      co_return fail(WorkerError::rejected(cut_chars(err->message, kMathErrorChars)));
    }
    auto& ok = std::get<reply::Ok>(*outcome);
    // Bounds come first, so the size that the coverage is compared with, and decoded at, is
    // already capped.
    if (math_reply_in_bounds(ok) && coverage_matches(ok)) {
      co_return MathSuccess{std::move(ok.alpha), ok.width, ok.height, ok.baseline};
    }
    // Replaces the reply that `ok` refers to, so `ok` must not be used after this; control falls
    // to the common failure exit.
    outcome = fail(WorkerError::invalid_response());
  }
  co_await end_worker(slot);
  co_return fail(std::move(outcome).error());
}

asio::awaitable<void> wait_math_worker(MathWorkerSlot& slot, MathSessionOptions options) {
  if (!slot) co_return;
  runtime::Clock& clock = options.clock != nullptr ? *options.clock : runtime::steady_clock();
  MathWorker worker = std::move(*slot);
  slot.reset();
  boost::system::error_code ignored;
  // Closing the input gives the worker end of file. Its output stays open through the grace
  // period, so a last write does not meet a broken pipe.
  if (worker.input) worker.input->close(ignored);
  auto exited = worker.child.wait();
  (void)co_await runtime::with_deadline(std::move(exited), kMathExitGrace, clock);
  if (worker.output) worker.output->close(ignored);
  co_await sandbox::stop_child(worker.child);
}

}  // namespace marvek::session::workers
