/*
 * Checks the real pipeline at three levels: the mapping of job outcomes alone, the link-preview
 * task run over the pipeline with a test resolver, and a native client started through its hooks.
 * In the fixture a published target goes through the slot to the task, on into a session job, and
 * comes back as a client event. The resolver blocks until released, which lets a test keep a job
 * in progress for as long as it needs. One mutex guards the release flag and the recorded names,
 * which the resolver and the test share.
 */
#include "client/native/link_preview/pipeline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client/native/link_preview/target.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::native {
namespace {

namespace asio = boost::asio;
namespace lp = session::link_preview;
using namespace std::chrono_literals;
using testing::eventually;

TEST(PreviewPipelineOutcome, CardsNoCardAndFailuresAsTheRuntimeReportsThem) {
  ::marvek::link_preview::card::LinkPreviewCard card{"https://a.example/", "a.example", "A", "",
                                                     std::nullopt};
  const auto as_card = runtime_outcome(card);
  ASSERT_TRUE(std::holds_alternative<preview_outcome::Card>(as_card));
  EXPECT_EQ(std::get<preview_outcome::Card>(as_card).card.title, "A");
  EXPECT_TRUE(std::holds_alternative<preview_outcome::Nothing>(
      runtime_outcome(lp::PreviewFailure::NoCard)));
  // NoCard is the one failure that does not become Failed; the others keep their enum value as
  // `kind`.
  for (const auto failure : {lp::PreviewFailure::Refused, lp::PreviewFailure::Unavailable,
                             lp::PreviewFailure::TimedOut, lp::PreviewFailure::BadReply}) {
    const auto outcome = runtime_outcome(failure);
    ASSERT_TRUE(std::holds_alternative<preview_outcome::Failed>(outcome));
    EXPECT_EQ(std::get<preview_outcome::Failed>(outcome).kind, static_cast<std::uint8_t>(failure));
  }
}

// The link-preview task over the real pipeline, whose name lookups a test resolver answers: it
// records each name and holds every answer until released.
class RealPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [events, receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 8);
    receiver_ = std::move(receiver);
    auto source = [this] {
      return lp::PreviewEnvironment{
          pool_.get_executor(),
          session::tls::TrustAnchors::public_roots(),
          [this](const std::string& host,
                 std::uint16_t) -> Result<std::vector<lp::IpAddress>, std::string> {
            std::unique_lock lock(mutex_);
            looked_up_.push_back(host);
            // Waiting gives up the mutex, so looked_up() can read the name while its answer is
            // still held.
            released_.wait(lock, [&] { return release_; });
            return fail(std::string("no such name"));
          },
          nullptr,
          {}};
    };
    // The null clock means the real one, so the 30-second deadline runs in real time; next_event's
    // default wait of 10 seconds ends well before it.
    auto inputs = std::make_unique<PreviewTaskInputs>(
        PreviewTaskInputs{slot_.subscribe(), std::move(events),
                          real_preview_pipeline(rt_.blocking_executor(), source), nullptr});
    task_ = rt_.spawn(link_preview_task(std::move(inputs)));
  }
  void TearDown() override {
    // The release must come first: a held lookup keeps its job from ending, and the task waits for
    // that end even after the slot's writer is gone. Without it the task would not be done and the
    // join could block.
    release();
    { auto gone = std::move(slot_); }
    EXPECT_TRUE(eventually([&] { return task_.done(); }));
    pool_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  std::vector<std::string> looked_up() {
    std::lock_guard lock(mutex_);
    return looked_up_;
  }
  // None means that the wait ran out or that the channel closed.
  std::optional<ClientEvent> next_event(std::chrono::milliseconds wait = 10'000ms) {
    return rt_.block_on(
        [](EventReceiver& r,
           std::chrono::milliseconds d) -> asio::awaitable<std::optional<ClientEvent>> {
          using namespace asio::experimental::awaitable_operators;
          asio::steady_timer timer(co_await asio::this_coro::executor, d);
          auto got = co_await (r.receive() || timer.async_wait(asio::use_awaitable));
          if (got.index() == 0) co_return std::move(std::get<0>(got));
          co_return std::nullopt;
        }(receiver_, wait));
  }
  static std::optional<std::uint8_t> failure_of(const ClientEvent& event) {
    const auto* failed = std::get_if<preview_outcome::Failed>(&event.preview->outcome);
    return failed ? std::optional(failed->kind) : std::nullopt;
  }
  // The default worker is the running test program, a file that exists, so a job gets as far as
  // its name lookup.
  static PreviewTarget target(std::uint64_t number, std::string link,
                              std::filesystem::path worker = "/proc/self/exe") {
    return PreviewTarget{PreviewRequest{number, "srv", std::move(link)}, std::move(worker)};
  }

  asio::thread_pool pool_{1};
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<std::string> looked_up_;
  runtime::Runtime rt_;
  SharedSlot<std::optional<PreviewTarget>> slot_{std::nullopt, kPreviewSlotStep};
  EventReceiver receiver_;
  runtime::Task<void> task_;
};

TEST_F(RealPipeline, ARefusedLinkOrAMissingWorkerFailsWithoutALookup) {
  const struct {
    const char* link;
    const char* worker;
    std::uint8_t kind;
  } cases[] = {
      {"ftp://news.example.net/a", "/proc/self/exe", 6},
      {"https://news.example.net/a", "/nonexistent/marvek-content-worker", 4},
  };
  std::uint64_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Publishing directly passes by set_preview_target, whose own file check would answer 4 for
    // the missing worker before the pipeline ever saw the request.
    slot_.publish(target(++number, c.link, c.worker));
    const auto event = next_event();
    ASSERT_TRUE(event && event->preview);
    EXPECT_EQ(event->preview->number, number);
    EXPECT_EQ(failure_of(*event), c.kind);
  }
  EXPECT_TRUE(looked_up().empty());
}

// A newer request closes the running job; a name lookup is never interrupted, so the job ends
// once its lookup answers, and then the newer request's outcome comes, and none for the first.
TEST_F(RealPipeline, ANewerRequestClosesTheRunningJob) {
  slot_.publish(target(1, "https://news.example.net/a"));
  // Without this wait the task might read the slot only after the second write, and there would be
  // no running job to close.
  ASSERT_TRUE(eventually([&] { return looked_up().size() == 1; }));
  EXPECT_EQ(looked_up()[0], "news.example.net");
  // The policy refuses this link before any job starts, so the count of lookups stays at one to
  // the end.
  slot_.publish(target(2, "ftp://news.example.net/b"));
  // The task has cancelled the first job but still awaits its outcome, and it reads the slot again
  // only after that.
  EXPECT_FALSE(next_event(200ms)) << "the first job still waits for its lookup";
  release();
  const auto event = next_event();
  ASSERT_TRUE(event && event->preview);
  EXPECT_EQ(event->preview->number, 2U);
  EXPECT_EQ(failure_of(*event), kPreviewForbidden);
  EXPECT_FALSE(next_event(200ms));
  EXPECT_EQ(looked_up().size(), 1u);
}

// A runtime started without a pipeline of its own runs the real one: a request the URL policy
// refuses comes back as forbidden (6), where a pipeline that starts nothing answers 4.
TEST(RuntimePreviews, TheRuntimeRunsTheRealPipelineByDefault) {
  runtime::Runtime rt;
  auto observed = std::make_shared<testing::Observed>();
  NativeHooks hooks = testing::recording_hooks(observed);
  hooks.worker_path = [](std::string_view) -> Result<std::filesystem::path, IoError> {
    return std::filesystem::path("/proc/self/exe");  // any program file will do
  };
  auto [client, events] =
      start_native_client(rt, session::layout::Profile{}, Settings{}, std::move(hooks));
  // The task subscribes some time after the start; until then the reader count is 0 and
  // set_preview_target answers Unavailable.
  ASSERT_TRUE(eventually([&] { return client->link_preview.reader_count() == 1; }));
  ASSERT_TRUE(set_preview_target(*client, true, PreviewRequest{7, "srv", "ftp://example.org/a"}));
  const auto event =
      rt.block_on([](EventReceiver& r) -> asio::awaitable<std::optional<ClientEvent>> {
        using namespace asio::experimental::awaitable_operators;
        // One timer serves the whole loop, so the 10 seconds cover all events together; those
        // without a preview are skipped.
        asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
        for (;;) {
          auto got = co_await (r.receive() || timer.async_wait(asio::use_awaitable));
          if (got.index() != 0) co_return std::nullopt;
          auto& e = std::get<0>(got);
          if (!e) co_return std::nullopt;
          if (e->preview) co_return std::move(e);
        }
      }(events));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->preview->number, 7U);
  const auto* failed = std::get_if<preview_outcome::Failed>(&event->preview->outcome);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, kPreviewForbidden);
}

}  // namespace
}  // namespace marvek::client::native
