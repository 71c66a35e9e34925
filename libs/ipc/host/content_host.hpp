#pragma once

// The content host: how the desktop gets untrusted text and images processed. Every batch of
// requests runs through freshly started, sandboxed content workers (one per pass, never reused);
// the host itself never parses content. It frames the requests once, gives each worker a CPU-time
// limit equal to the budgets of the requests it is handed, holds each reply to its request's
// budget, matches replies to requests by id, and restarts the batch on a fresh worker after the
// request that failed. Replies are checked before a caller may use them (ipc/host.hpp).
//
// A program that uses the host must ignore SIGPIPE: a worker that stops reading must make the
// write fail, not end the program.
//
// The link-preview family runs one request per worker under its own gates and confinement check:
// ipc/host/preview_call.hpp.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ipc/framing_asio.hpp"
#include "ipc/host.hpp"
#include "ipc/host/preview_lifecycle.hpp"
#include "ipc/host/worker_error.hpp"
#include "sandbox/process.hpp"

namespace marvek::ipc::host {

// The waits of the content host. The defaults are the real ones; tests shorten them. A request's
// CPU share always follows its real budget (budget_of), whatever its reply deadline here.
struct Timings {
  std::chrono::milliseconds request_deadline{kRequestBudget};
  std::chrono::milliseconds fit_image_deadline{kFitImageBudget};
  std::chrono::milliseconds exit_deadline{2000};     // for a worker to exit after its last reply
  std::chrono::milliseconds preview_exchange{5000};  // write and read of a preview call
  preview_lifecycle::Timings confinement;

  std::chrono::milliseconds deadline_of(const ContentRequest& request) const {
    return budget_of(request) == kFitImageBudget ? fit_image_deadline : request_deadline;
  }
};

template <class S>
concept AsyncReadStream = requires(S& stream, boost::asio::mutable_buffer buffer) {
  stream.async_read_some(buffer, boost::asio::use_awaitable);
};

// Reads and decodes one reply from the worker's standard output: a length over `limit` is
// Frame(TooLarge), the end of the stream inside a frame Io, a foreign version InvalidResponse.
// The request id is returned for the caller to judge.
template <class Reply = ContentReply, AsyncReadStream Stream>
boost::asio::awaitable<Result<ReplyFrame<Reply>, WorkerError>> read_reply(Stream& stream,
                                                                          std::size_t limit) {
  auto payload = co_await framing::async_read_frame(stream, limit);
  if (!payload) co_return fail(WorkerError(std::move(payload).error()));
  co_return decode_reply<Reply>(*payload);
}

// Runs `task` on a strand of the current executor and waits for it. The branches that a task
// races against each other (awaitable operators) must never run on two threads at once; every
// entry of the host therefore runs on a strand of its own, whatever runtime calls it.
//
// A cancellation of the waiting coroutine reaches the task through a signal that what is posted
// to the strand keeps alive: Boost 1.81's co_spawn would post it with a pointer into the waiting
// frame's cancellation slot, which the frame frees as soon as the task is done, so a cancellation
// racing the task's end read freed memory.
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto signal = std::make_shared<asio::cancellation_signal>();
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot waiting = state.slot();
  if (waiting.is_connected()) {
    waiting.assign([signal, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [signal, type] { signal->emit(type); });
    });
  }
  co_return co_await asio::co_spawn(
      strand, std::move(task), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

// Starts a content worker in the `content` sandbox kind with a CPU-time limit of the budgets
// summed, and no arguments.
Result<sandbox::SandboxedChild, WorkerError> spawn_content_worker(
    const std::filesystem::path& worker, std::span<const std::chrono::seconds> budgets);

// Reads the replies of one worker, one per deadline in order (on a strand: see on_strand), into
// `results` (ids must follow the results so far), then waits for the worker's clean exit. On a bad
// exit the last result is taken out again and the exit's error returned.
boost::asio::awaitable<Result<void, WorkerError>> collect_replies(
    boost::asio::readable_pipe& out, sandbox::ChildProcess& child,
    std::span<const std::chrono::milliseconds> deadlines, std::vector<RequestResult>& results,
    std::chrono::milliseconds exit_deadline);

// Runs the requests through one worker, or several in turn when one fails; one result per
// request, in order. A refusal (reply kind 6) is stored as Rejected. The batch as a whole fails
// only when a request cannot be framed or the first worker cannot be started.
boost::asio::awaitable<Result<std::vector<RequestResult>, WorkerError>> run_request(
    std::filesystem::path worker, std::vector<ContentRequest> requests, Timings timings = {});

boost::asio::awaitable<Result<ContentReply, WorkerError>> run_single_request(
    std::filesystem::path worker, ContentRequest request, Timings timings = {});

// One Markdown text to a checked document.
boost::asio::awaitable<Result<Document, WorkerError>> render(std::filesystem::path worker,
                                                             std::string text,
                                                             Timings timings = {});

// One message body to a checked document, never failing: without a content worker next to the
// program, or on any failure, the text comes back as a single plain paragraph.
boost::asio::awaitable<Rendered> render_for_client(std::string text, bool markup);

namespace detail {
// render_for_client with the worker path given (nothing: no worker).
boost::asio::awaitable<Rendered> render_for_client_at(std::optional<std::filesystem::path> worker,
                                                      std::string text, bool markup,
                                                      Timings timings = {});
}  // namespace detail

}  // namespace marvek::ipc::host
