/*
 * Carries one preview request through one sandboxed worker, from admission to teardown.
 * fetch_preview checks the request, takes its gate and starts preview_call as a separate task,
 * while call_preview_worker runs the same call for a caller that already holds a permit. Both
 * reach run_call, which frames the request, starts the worker, waits for its receipt and only then
 * lets exchange send and read. Shutdown follows whether or not the receipt and the exchange
 * succeeded, and the permit, moved along with the call, is given back after it.
 */
#include "ipc/host/preview_call.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <memory>
#include <variant>

#include "ipc/host/preview_lifecycle.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::ipc::host {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Outcome = Result<PreviewReply, WorkerError>;

constexpr std::uint64_t kRequestId = 1;

PreviewGate build_gate;
PreviewGate decode_gate;

// Writes the request and closes the worker's input. Only a failure ends this branch; after a
// successful write it waits for the reader.
asio::awaitable<WorkerError> write_request(asio::writable_pipe& in, const Bytes& frame) {
  auto written = co_await framing::async_write_frame(in, frame);
  if (!written) co_return WorkerError::io(std::move(written).error());
  boost::system::error_code ignored;
  in.close(ignored);
  // Returning here would win the race in exchange and cancel the read before the reply arrived, so
  // the branch parks on a timer that does not expire.
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
  co_return WorkerError::invalid_response();  // not reached: the branch is cancelled
}

// Steps 3 to 7 of a call, on a started worker whose confinement is verified.
asio::awaitable<Outcome> exchange(sandbox::SandboxedChild& child, const Bytes& frame,
                                  const Timings& timings) {
  const auto executor = co_await asio::this_coro::executor;
  // The pipes take over the descriptors and close them when this coroutine ends, so both are
  // closed before run_call starts the shutdown.
  asio::writable_pipe in(executor, child.stdin.release());
  asio::readable_pipe out(executor, child.stdout.release());

  // One timer spans write and read together: at the default 5000 ms, a write that takes 2000 ms
  // leaves 3000 ms for the reply.
  asio::steady_timer deadline(executor, timings.preview_exchange);
  auto first = co_await (write_request(in, frame) || read_reply(out, limits::kPreviewReply) ||
                         deadline.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return fail(std::get<0>(std::move(first)));
  if (first.index() == 2) co_return fail(WorkerError::timeout());
  auto reply = std::get<1>(std::move(first));
  if (!reply) co_return fail(std::move(reply).error());
  if (reply->request_id != kRequestId) co_return fail(WorkerError::invalid_response());

  // The answer counts only from a worker that then exits cleanly.
  asio::steady_timer exit_timer(executor, timings.exit_deadline);
  auto exited = co_await (child.child.wait() || exit_timer.async_wait(asio::use_awaitable));
  if (exited.index() == 1) co_return fail(WorkerError::timeout());
  if (!std::get<0>(exited).success()) co_return fail(WorkerError::invalid_response());

  // A well-framed reply can still be of another kind, which get_if turns into null, or hold an
  // outcome that fails its check.
  auto* preview = std::get_if<records::content_reply::Preview>(&reply->message);
  if (!preview || !check_preview_reply(preview->outcome)) {
    co_return fail(WorkerError::invalid_response());
  }
  co_return std::move(preview->outcome);
}

asio::awaitable<Outcome> run_call(const std::filesystem::path& worker, PreviewRequest request,
                                  const Timings& timings) {
  // Framing comes first so that a request over the size limit fails without a worker being
  // started.
  auto frame = framing::encode_frame(
      kRequestId, ContentRequest(records::content_request::Preview{std::move(request)}),
      limits::kPreviewRequest);
  if (!frame) co_return fail(WorkerError::frame(std::move(frame).error()));

  auto child = sandbox::spawn_worker(sandbox::spec::Preview{false}, worker);
  if (!child) co_return fail(WorkerError::sandbox(std::move(child).error()));

  auto confinement = preview_lifecycle::Confinement::take_from(child->child);
  // shutdown needs a Confinement, so this path has to stop the child itself.
  if (!confinement) {
    co_await sandbox::stop_child(child->child);
    co_return fail(WorkerError::invalid_response());
  }
  // Nothing is written to the worker before its receipt has been accepted.
  auto receipt = co_await preview_lifecycle::await_receipt(*confinement, timings.confinement);
  // Both branches store their result instead of returning it, so that the shutdown below runs
  // before the caller hears of either.
  Outcome outcome = fail(WorkerError::invalid_response());
  if (receipt)
    outcome = co_await exchange(*child, *frame, timings);
  else
    outcome = fail(std::move(receipt).error());
  co_await preview_lifecycle::shutdown(std::move(*confinement), child->child, timings.confinement);
  co_return outcome;
}

}  // namespace

void GatePermit::release() noexcept {
  // Clearing gate_ first makes a second release, or the destructor after one, do nothing. The
  // release store pairs with the acquire exchange in try_take, so the next holder sees what this
  // one wrote.
  if (gate_) std::exchange(gate_, nullptr)->taken_.store(false, std::memory_order_release);
}

PreviewGate& preview_gate_for(const PreviewRequest& request) {
  return std::holds_alternative<records::preview_job::DecodeThumbnail>(request) ? decode_gate
                                                                                : build_gate;
}

namespace {

// The call on the executor it was started on, which must be a strand.
asio::awaitable<Outcome> preview_call(std::filesystem::path worker, PreviewRequest request,
                                      GatePermit permit, Timings timings) {
  Outcome outcome = co_await run_call(worker, std::move(request), timings);
  // The permit is a coroutine parameter and would otherwise live until the frame is destroyed; a
  // caller that asks again on getting its result could then still meet Busy.
  permit.release();
  co_return outcome;
}

}  // namespace

asio::awaitable<Outcome> call_preview_worker(std::filesystem::path worker, PreviewRequest request,
                                             GatePermit permit, Timings timings) {
  auto call =
      preview_call(std::move(worker), std::move(request), std::move(permit), std::move(timings));
  co_return co_await on_strand(std::move(call));
}

asio::awaitable<Outcome> fetch_preview(std::filesystem::path worker, PreviewRequest request,
                                       Timings timings) {
  if (!check_preview_request(request)) co_return fail(WorkerError::invalid_response());
  auto permit = preview_gate_for(request).try_take();
  if (!permit) co_return fail(WorkerError::busy());

  // The call is a task of its own, not bound to this coroutine's cancellation: the result comes
  // back through a one-place channel that the task fills whether or not anyone still waits.
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;
  const auto executor = co_await asio::this_coro::executor;
  // The completion handler shares the channel, so it outlives a caller that gave up; with one
  // place free, try_send stores the outcome without a receiver.
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      asio::make_strand(executor),
      preview_call(std::move(worker), std::move(request), std::move(*permit), std::move(timings)),
      [channel](std::exception_ptr error, Outcome outcome) {
        if (error) outcome = fail(WorkerError::invalid_response());
        channel->try_send(boost::system::error_code(), std::move(outcome));
      });
  auto [ec, outcome] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(WorkerError::invalid_response());
  co_return std::move(outcome);
}

}  // namespace marvek::ipc::host
