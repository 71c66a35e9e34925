// The content host against a scripted content worker started through the real prlimit and bwrap.
// Each request's text tells the worker how to misbehave (see fake_content_worker.cpp).

#include "ipc/host/content_host.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ipc/host.hpp"
#include "ipc/host/preview_call.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::ipc::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace records;
using Clock = std::chrono::steady_clock;

// As in the desktop program: a write to a worker that has gone must fail, not kill us.
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

std::filesystem::path fake_worker() { return *sandbox::worker_path("marvek-fake-content-worker"); }

// One runtime for the whole test program, never destroyed, as the desktop's lives as long as the
// program: the process reaper may drop its last hold on a finished wait after the test is done.
asio::io_context& runtime() {
  static auto* io = new asio::io_context;
  return *io;
}

// Runs a task to its end on two threads, like the desktop's runtime.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context& io = runtime();
  io.restart();
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  return result.get();
}

// Deadlines short enough for a fast test, long enough for a sandbox start on a busy machine.
Timings fast() {
  Timings t;
  t.request_deadline = 2s;
  t.fit_image_deadline = 4s;
  t.exit_deadline = 1s;
  t.preview_exchange = 2s;
  return t;
}

ContentRequest markdown(std::string text) { return content_request::Markdown{std::move(text)}; }

std::vector<RequestResult> batch(std::vector<ContentRequest> requests, Timings timings = fast()) {
  auto results = run(run_request(fake_worker(), std::move(requests), timings));
  EXPECT_TRUE(results) << results.error().debug();
  return results ? std::move(*results) : std::vector<RequestResult>{};
}

// The text of the one paragraph the fake worker renders for a request.
std::string paragraph(const RequestResult& result) {
  if (!result) return "error: " + result.error().debug();
  const auto* document = std::get_if<Document>(&*result);
  if (!document || document->blocks.size() != 1) return "not a one-block document";
  return std::get<block::Text>(document->blocks[0]).text;
}

std::string debug(const RequestResult& result) {
  return result ? "a reply" : result.error().debug();
}

TEST(ContentHost, BatchIsAnsweredInOrderByOneWorker) {
  const auto results = batch({markdown("one"), markdown("two"), markdown("three")});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(paragraph(results[0]), "one");
  EXPECT_EQ(paragraph(results[1]), "two");
  EXPECT_EQ(paragraph(results[2]), "three");
}

TEST(ContentHost, WorkerThatQuitsAfterTheFirstAnswerCostsOneResult) {
  // The second request gets the error that ended the pass; the third is sent to a fresh worker
  // with its own id 3, which that worker echoes.
  const auto results = batch({markdown("quit"), markdown("two"), markdown("three")});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(paragraph(results[0]), "quit");
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error(),
            WorkerError::io(IoError(IoErrorKind::UnexpectedEnd, "unexpected end of file")));
  EXPECT_EQ(paragraph(results[2]), "three");
}

TEST(ContentHost, AnswersFollowedByABadExitLoseTheLastOne) {
  const auto results = batch({markdown("one"), markdown("exit:1")});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(paragraph(results[0]), "one");
  EXPECT_EQ(debug(results[1]), "InvalidResponse");
}

TEST(ContentHost, MisbehavingRepliesBecomeTheirRequestsErrors) {
  const auto results = batch({
      markdown("one"),
      markdown("id:1"),              // the previous request's id
      markdown("id:9"),              // an id that was never sent
      markdown("version:3"),         // a foreign frame version
      markdown("size:12582913"),     // one byte over the reply limit
      markdown("refuse:not today"),  // the worker's refusal
      markdown("silence"),           // never answers
      markdown("last"),
  });
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(paragraph(results[0]), "one");
  EXPECT_EQ(debug(results[1]), "InvalidResponse");
  EXPECT_EQ(debug(results[2]), "InvalidResponse");
  EXPECT_EQ(debug(results[3]), "InvalidResponse");
  EXPECT_EQ(debug(results[4]), "Frame(TooLarge)");
  ASSERT_FALSE(results[5]);
  EXPECT_EQ(results[5].error().message(), "content processing rejected: not today");
  EXPECT_EQ(debug(results[6]), "Timeout");
  EXPECT_EQ(paragraph(results[7]), "last");
}

TEST(ContentHost, ReplyOfExactlyTheLimitIsRead) {
  const auto results = batch({markdown("size:12582912")});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().kind(), WorkerError::Kind::Rejected);
  EXPECT_EQ(results[0].error().reason().size(), 12'582'912u - 7);
}

TEST(ContentHost, WorkerThatLingersAfterItsAnswersTimesOut) {
  const auto results = batch({markdown("one"), markdown("linger")});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(paragraph(results[0]), "one");
  EXPECT_EQ(debug(results[1]), "Timeout");
}

TEST(ContentHost, WholeBatchFailures) {
  // A request that cannot be framed: nothing starts.
  auto too_large = run(run_request(std::filesystem::path("/nonexistent/worker"),
                                   {markdown("ok"), markdown(std::string(12'582'912, 'a'))}));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().debug(), "Frame(TooLarge)");
  // The first worker cannot start.
  auto missing = run(run_request(std::filesystem::path("/nonexistent/worker"), {markdown("a")}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), WorkerError::Kind::Sandbox);
}

TEST(ContentHost, RenderEntries) {
  auto document = run(render(fake_worker(), "hello", fast()));
  ASSERT_TRUE(document) << document.error().debug();
  EXPECT_EQ(*document, plain_text_document("hello"));
  auto refused = run(render(fake_worker(), "refuse:no", fast()));
  EXPECT_EQ(refused.error(), WorkerError::rejected("no"));
  // A reply of the wrong kind fails the render check.
  auto converted = run(run_single_request(fake_worker(), content_request::Markup{"b"}, fast()));
  ASSERT_TRUE(converted);
  EXPECT_EQ(check_render_reply(std::move(*converted)).error(), WorkerError::invalid_response());

  auto markup = run(detail::render_for_client_at(fake_worker(), "b", true, fast()));
  EXPECT_EQ(markup, (Rendered{"**b**", plain_text_document("b")}));
  auto markdown_text = run(detail::render_for_client_at(fake_worker(), "*b*", false, fast()));
  EXPECT_EQ(markdown_text, (Rendered{"*b*", plain_text_document("*b*")}));
  // Failures fall back to the text as one plain paragraph.
  auto fallback = run(detail::render_for_client_at(fake_worker(), "kind:document", true, fast()));
  EXPECT_EQ(fallback, (Rendered{"kind:document", plain_text_document("kind:document")}));
  // No content worker lies beside this test program.
  auto absent = run(render_for_client("<b>x</b>", true));
  EXPECT_EQ(absent, (Rendered{"<b>x</b>", plain_text_document("<b>x</b>")}));
}

// The real budgets: a FitImage request may take 15 seconds, any other request 5.
TEST(ContentHostRealTime, RequestBudgets) {
  const auto start = Clock::now();
  const auto results =
      batch({content_request::FitImage{"sleep:6000", 1000, FitSize::Small}, markdown("sleep:6000")},
            Timings{});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0]) << debug(results[0]);
  EXPECT_EQ(debug(results[1]), "Timeout");
  EXPECT_GE(Clock::now() - start, 11s);
}

TEST(ContentHostRealTime, ExitDeadline) {
  const auto start = Clock::now();
  const auto results = batch({markdown("linger")}, Timings{});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(debug(results[0]), "Timeout");
  EXPECT_GE(Clock::now() - start, 2s);
}

// ---------------------------------------------------------------------------------------------
// Link previews

PreviewRequest page(std::string script) {
  return preview_job::ParsePage{kPreviewFormat, std::move(script), PreviewCharset::Utf8, false};
}
PreviewRequest decode(std::string script) {
  return preview_job::DecodeThumbnail{
      kPreviewFormat, PreviewImageFormat::Png, {Bytes(16, 0x89)}, 4, 3, std::move(script)};
}

std::string debug(const Result<PreviewReply, WorkerError>& result) {
  return result ? "a reply" : result.error().debug();
}

Result<PreviewReply, WorkerError> preview(PreviewRequest request, Timings timings = fast()) {
  return run(fetch_preview(fake_worker(), std::move(request), timings));
}

TEST(PreviewCall, AnswersOfEachKind) {
  auto summary = preview(page(""));
  ASSERT_TRUE(summary) << debug(summary);
  EXPECT_EQ(std::get<preview_outcome::Page>(*summary).title, "A title");
  auto card = preview(preview_job::MakeThumbnail{kPreviewFormat, "AA==", ""});
  ASSERT_TRUE(card) << debug(card);
  EXPECT_TRUE(std::holds_alternative<preview_outcome::Thumbnail>(*card));
  auto pixels = preview(decode("card"));
  ASSERT_TRUE(pixels) << debug(pixels);
  EXPECT_EQ(std::get<preview_outcome::Pixels>(*pixels).width, 4u);
}

TEST(PreviewCall, MisbehavingWorkers) {
  struct Case {
    const char* script;
    const char* result;
  };
  const Case cases[] = {
      {"id:2", "InvalidResponse"},
      {"exit:1", "InvalidResponse"},
      {"linger", "Timeout"},
      {"silence", "Timeout"},
      {"refuse:no", "InvalidResponse"},  // a refusal is not a preview
      {"kind:document", "InvalidResponse"},
      {"bad-summary", "InvalidResponse"},
      {"version:3", "InvalidResponse"},
      {"size:1279661", "Frame(TooLarge)"},
      {"size:1279660", "InvalidResponse"},  // read, then refused as a refusal
  };
  for (const auto& c : cases) EXPECT_EQ(debug(preview(page(c.script))), c.result) << c.script;
}

TEST(PreviewCall, RequestsThatNeverReachAWorker) {
  const auto nowhere = std::filesystem::path("/nonexistent/worker");
  // Refused by the request check: InvalidResponse, where a start would have been Sandbox.
  PreviewRequest wide = decode("card");
  std::get<preview_job::DecodeThumbnail>(wide).width = 641;
  EXPECT_EQ(debug(run(fetch_preview(nowhere, wide))), "InvalidResponse");
  EXPECT_EQ(debug(run(fetch_preview(nowhere, decode(" card")))), "InvalidResponse");
  // A page too large for its frame.
  PreviewGate gate;
  auto permit = gate.try_take();
  EXPECT_EQ(debug(run(call_preview_worker(nowhere, page(std::string(13'985'112, 'A')),
                                          std::move(*permit)))),
            "Frame(TooLarge)");
  EXPECT_EQ(run(fetch_preview(nowhere, page(""))).error().kind(), WorkerError::Kind::Sandbox);
}

TEST(PreviewCall, GatesAdmitOneJobEach) {
  using namespace asio::experimental::awaitable_operators;
  auto three = [&]() -> asio::awaitable<std::vector<std::string>> {
    auto [first, second, other] =
        co_await (fetch_preview(fake_worker(), decode("sleep:800"), fast()) &&
                  fetch_preview(fake_worker(), decode("card"), fast()) &&
                  fetch_preview(fake_worker(), page(""), fast()));
    co_return std::vector<std::string>{debug(first), debug(second), debug(other)};
  };
  const auto results = run(three());
  EXPECT_EQ(results[0], "a reply");
  EXPECT_EQ(results[1], "Busy");
  EXPECT_EQ(results[2], "a reply");  // the other gate
  EXPECT_FALSE(preview_gate_for(decode("")).taken());
}

TEST(PreviewCall, JobRunsOnWhenItsCallerStopsWaiting) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context& io = runtime();
  io.restart();
  bool gate_taken_after_abandon = false;
  auto abandon = [&]() -> asio::awaitable<void> {
    asio::steady_timer patience(io, 200ms);
    auto first = co_await (fetch_preview(fake_worker(), page("sleep:1000"), fast()) ||
                           patience.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
    gate_taken_after_abandon = preview_gate_for(page("")).taken();
  };
  asio::co_spawn(io, abandon(), asio::detached);
  io.run();  // returns once the abandoned call has run to its end
  EXPECT_TRUE(gate_taken_after_abandon);
  EXPECT_FALSE(preview_gate_for(page("")).taken());
  EXPECT_EQ(debug(preview(page(""))), "a reply");
}

TEST(PreviewCall, WorkerThatStopsReadingFailsTheCall) {
  // Large enough that the write is still going when the worker goes.
  auto result = preview(page("exit-early" + std::string(4 << 20, 'A')));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WorkerError::Kind::Io) << result.error().debug();
}

TEST(PreviewCallRealTime, ExchangeDeadline) {
  const auto start = Clock::now();
  EXPECT_EQ(debug(preview(page("silence"), Timings{})), "Timeout");
  EXPECT_GE(Clock::now() - start, 5s);
}

TEST(PreviewCallRealTime, ExitDeadline) {
  const auto start = Clock::now();
  EXPECT_EQ(debug(preview(page("linger"), Timings{})), "Timeout");
  EXPECT_GE(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace marvek::ipc::host
