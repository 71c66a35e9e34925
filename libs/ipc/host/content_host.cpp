/*
 * Runs content requests in sandboxed worker processes and gathers their replies over pipes.
 * run_batch encodes the requests, then makes passes: each starts a worker, and write_frames feeds
 * it while collect_replies reads the answers. The results vector ties these together, since its
 * size gives both the next expected request id and the place where a new pass resumes. A failed
 * pass costs one request its answer, and the next worker takes up the requests after it. The
 * single-request and rendering functions are layers over this, the last of them falling back to
 * plain text.
 */
#include "ipc/host/content_host.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <numeric>
#include <variant>

#include "sandbox/sandbox.hpp"

namespace marvek::ipc::host {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using records::content_reply::Error;

// Writes the frames in order and closes the worker's input, then waits until the reader decides
// the pass. Write failures are not reported: a worker that stops reading ends the pass through
// its reader.
asio::awaitable<void> write_frames(asio::writable_pipe& in, std::span<const Bytes> frames) {
  for (const Bytes& frame : frames) {
    auto written = co_await framing::async_write_frame(in, frame);
    if (!written) break;
  }
  // Reached after a failed write too, so the worker sees the end of its input in either case.
  boost::system::error_code ignored;
  in.close(ignored);
  // This timer does not expire in practice. Returning here would win the race in run_batch and
  // cancel the reader before the replies are in.
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// The exit that makes a worker's answers count: status 0 within the deadline.
asio::awaitable<Result<void, WorkerError>> await_clean_exit(sandbox::ChildProcess& child,
                                                            std::chrono::milliseconds deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // Whichever finishes first cancels the other; index 1 means the timer won.
  auto first = co_await (child.wait() || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return fail(WorkerError::timeout());
  const sandbox::ExitStatus status = std::get<0>(first);
  if (!status.success()) co_return fail(WorkerError::invalid_response());
  co_return Result<void, WorkerError>{};
}

}  // namespace

Result<sandbox::SandboxedChild, WorkerError> spawn_content_worker(
    const std::filesystem::path& worker, std::span<const std::chrono::seconds> budgets) {
  // One worker serves all the requests it is given, so its limit is their sum: an image fit and
  // two other requests give 15 + 5 + 5 = 25 seconds.
  const auto seconds = std::accumulate(budgets.begin(), budgets.end(), std::chrono::seconds(0));
  auto command = sandbox::build_command(
      worker, sandbox::spec::Content{static_cast<std::uint64_t>(seconds.count()), {}});
  if (!command) return fail(WorkerError::sandbox(std::move(command).error()));
  auto child = sandbox::spawn_piped(*command, sandbox::Stderr::Null);
  if (!child) return fail(WorkerError::sandbox(std::move(child).error()));
  return std::move(*child);
}

// Appends one result per deadline. On failure the results stop just short of the request to blame,
// and the caller appends the error in that place.
asio::awaitable<Result<void, WorkerError>> collect_replies(
    asio::readable_pipe& out, sandbox::ChildProcess& child,
    std::span<const std::chrono::milliseconds> deadlines, std::vector<RequestResult>& results,
    std::chrono::milliseconds exit_deadline) {
  const auto executor = co_await asio::this_coro::executor;
  for (const auto deadline : deadlines) {
    // A new timer for each reply, so a deadline runs from the previous reply and not from the
    // start of the pass.
    asio::steady_timer timer(executor, deadline);
    auto first =
        co_await (read_reply(out, limits::kBatchReply) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return fail(WorkerError::timeout());
    auto reply = std::get<0>(std::move(first));
    if (!reply) co_return fail(std::move(reply).error());
    // Ids start at 1 and run through the whole batch, not the pass: with two results already held,
    // a restarted worker must answer with id 3.
    if (reply->request_id != results.size() + 1) co_return fail(WorkerError::invalid_response());
    // A refusal is a valid answer to one request, so it is stored as that request's error and the
    // pass goes on.
    if (auto* refusal = std::get_if<Error>(&reply->message)) {
      results.push_back(fail(WorkerError::rejected(std::move(refusal->text))));
    } else {
      results.push_back(std::move(reply->message));
    }
  }
  auto exited = co_await await_clean_exit(child, exit_deadline);
  if (!exited) {
    // Without a clean exit the last reply is withdrawn, and the caller puts the exit error in its
    // place; earlier replies stay. The guard keeps a pass without requests from removing a result
    // it did not add.
    if (!deadlines.empty()) results.pop_back();
    co_return exited;
  }
  co_return Result<void, WorkerError>{};
}

namespace {

asio::awaitable<Result<std::vector<RequestResult>, WorkerError>> run_batch(
    std::filesystem::path worker, std::vector<ContentRequest> requests, Timings timings) {
  // Every request is framed once, before any worker starts; a restarted pass reuses the frames.
  std::vector<Bytes> frames;
  std::vector<std::chrono::seconds> budgets;
  std::vector<std::chrono::milliseconds> deadlines;
  frames.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto frame = framing::encode_frame(i + 1, requests[i], limits::kBatchRequest);
    // One request that cannot be framed fails the whole batch, before any process exists.
    if (!frame) co_return fail(WorkerError::frame(std::move(frame).error()));
    frames.push_back(std::move(*frame));
    budgets.push_back(budget_of(requests[i]));
    deadlines.push_back(timings.deadline_of(requests[i]));
  }

  const auto executor = co_await asio::this_coro::executor;
  std::vector<RequestResult> results;
  results.reserve(requests.size());
  // Each turn adds at least one result, so the loop ends. If the second of three requests times
  // out, the first keeps its reply, the second gets the timeout, and a new worker starts with the
  // third.
  while (results.size() < requests.size()) {
    const std::size_t next = results.size();
    auto child = spawn_content_worker(worker, std::span(budgets).subspan(next));
    if (!child) {
      // Failing to start the first worker fails the call. Later there are results worth keeping,
      // so only the next request is charged with the error.
      if (next == 0) co_return fail(std::move(child).error());
      results.push_back(fail(std::move(child).error()));
      continue;
    }
    asio::writable_pipe in(executor, child->stdin.release());
    asio::readable_pipe out(executor, child->stdout.release());
    // Both directions run at once, so a full pipe on one side need not stall the other. Only the
    // reader can finish normally, which is why the outcome is taken from index 1.
    auto pass = co_await (write_frames(in, std::span(frames).subspan(next)) ||
                          collect_replies(out, child->child, std::span(deadlines).subspan(next),
                                          results, timings.exit_deadline));
    boost::system::error_code ignored;
    // The reader may have ended the pass while frames were still being written, in which case the
    // input is still open.
    in.close(ignored);
    auto outcome = std::get<1>(std::move(pass));
    if (!outcome) {
      // The old worker is stopped before the loop can start another.
      co_await sandbox::stop_child(child->child);
      results.push_back(fail(std::move(outcome).error()));
    }
  }
  co_return results;
}

}  // namespace

asio::awaitable<Result<std::vector<RequestResult>, WorkerError>> run_request(
    std::filesystem::path worker, std::vector<ContentRequest> requests, Timings timings) {
  auto batch = run_batch(std::move(worker), std::move(requests), std::move(timings));
  co_return co_await on_strand(std::move(batch));
}

asio::awaitable<Result<ContentReply, WorkerError>> run_single_request(std::filesystem::path worker,
                                                                      ContentRequest request,
                                                                      Timings timings) {
  std::vector<ContentRequest> list;
  list.push_back(std::move(request));
  // Arguments are named before the co_await: GCC 12 mishandles temporaries that live across a
  // suspension.
  auto pending = run_request(std::move(worker), std::move(list), timings);
  auto results = co_await std::move(pending);
  if (!results) co_return fail(std::move(results).error());
  if (results->empty()) co_return fail(WorkerError::invalid_response());
  // The element is itself a result, so a failure of this one request reaches the caller the same
  // way as a failure of the batch.
  co_return std::move(results->front());
}

asio::awaitable<Result<Document, WorkerError>> render(std::filesystem::path worker,
                                                      std::string text, Timings timings) {
  ContentRequest request = records::content_request::Markdown{std::move(text)};
  auto pending = run_single_request(std::move(worker), std::move(request), timings);
  auto reply = co_await std::move(pending);
  if (!reply) co_return fail(std::move(reply).error());
  co_return check_render_reply(std::move(*reply));
}

namespace detail {

asio::awaitable<Rendered> render_for_client_at(std::optional<std::filesystem::path> worker,
                                               std::string text, bool markup, Timings timings) {
  if (worker) {
    if (markup) {
      // The text is copied into the request because the fallback below still needs it if the
      // worker fails.
      ContentRequest request = records::content_request::Markup{text};
      auto pending = run_single_request(*worker, std::move(request), timings);
      auto reply = co_await std::move(pending);
      if (reply) {
        auto converted = check_markup_reply(std::move(*reply));
        if (converted) {
          co_return Rendered{std::move(converted->markdown), std::move(converted->document)};
        }
      }
    } else {
      ContentRequest request = records::content_request::Markdown{text};
      auto pending = run_single_request(*worker, std::move(request), timings);
      auto reply = co_await std::move(pending);
      if (reply) {
        auto document = check_render_reply(std::move(*reply));
        if (document) co_return Rendered{std::move(text), std::move(*document)};
      }
    }
  }
  // Reached without a worker, after a failed request and after a reply that fails its checks, so
  // the caller gets something to show in each case. The document is built before the text is moved
  // away.
  Document fallback = records::plain_text_document(text);
  co_return Rendered{std::move(text), std::move(fallback)};
}

}  // namespace detail

asio::awaitable<Rendered> render_for_client(std::string text, bool markup) {
  // Looked up once per process; its absence is kept too.
  static const std::optional<std::filesystem::path> worker =
      []() -> std::optional<std::filesystem::path> {
    auto path = sandbox::worker_path(sandbox::workers::kContent);
    // A failed lookup becomes an empty path, which render_for_client_at answers with the
    // plain-text form.
    if (!path) return std::nullopt;
    return std::move(*path);
  }();
  auto pending = detail::render_for_client_at(worker, std::move(text), markup);
  co_return co_await std::move(pending);
}

}  // namespace marvek::ipc::host
