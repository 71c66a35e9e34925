// The client handle's content jobs against the scripted content worker under the real prlimit
// and bwrap: the request's own text (for an image, the text its bytes hold) scripts the worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/native/handle.hpp"
#include "client/native/render/content_jobs.hpp"
#include "render_fixture.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::client::native {
namespace {

using testing::drain;
using testing::fake_worker;

Bytes image_script(std::string_view script) { return Bytes(script.begin(), script.end()); }

// The jobs of a test share one permit pool and one event channel. A test starts its jobs and then
// calls finish once, because finish gives up the fixture's sender and moves the receiver away;
// render and image need that sender and cannot be used afterwards.
class ContentJobs : public ::testing::Test {
 protected:
  std::vector<ClientEvent> finish() {
    // The fixture's own sender has to go first. Each job was given its own, so the channel ends
    // when the last job does, and the drain below can return.
    events_.reset();
    // Both conditions are needed. A job still waiting for its turn holds no permit, so a full pool
    // does not prove that the jobs are over; and finished jobs alone would not show that the
    // permits came back.
    EXPECT_TRUE(testing::eventually(
        [this] { return permits_->available() == kContentPermits && jobs_done(); }));
    return rt_.block_on(drain(std::move(receiver_)));
  }
  bool jobs_done() {
    for (auto& job : jobs_) {
      if (!job.done()) return false;
    }
    return true;
  }

  // The server "srv", generation 5 and target kind 1 are the same for each render, and the tests
  // look for them in the update. The id tells the jobs apart.
  void render(std::string text, std::uint32_t id) {
    jobs_.push_back(rt_.spawn(
        render_text_task(std::move(text), "srv", 5, 1, id, permits_, *events_, fake_worker())));
  }
  void image(std::string_view script, std::string key,
             std::optional<std::filesystem::path> worker = fake_worker()) {
    jobs_.push_back(rt_.spawn(process_image_task(image_script(script), "srv", std::move(key), 5,
                                                 permits_, *events_, std::move(worker))));
  }

  runtime::Runtime rt_;
  std::shared_ptr<ContentPermits> permits_ = ContentPermits::create();
  // The pair exists so that its two halves can be moved into the members below. It must stand
  // after rt_, whose executor it uses, and before events_ and receiver_, which are built from it.
  std::pair<EventSender, EventReceiver> channel_ =
      connection::make_channel<ClientEvent>(rt_.executor(), 16);
  std::optional<EventSender> events_{std::move(channel_.first)};
  EventReceiver receiver_{std::move(channel_.second)};
  std::vector<runtime::Task<void>> jobs_;
};

TEST_F(ContentJobs, AtMostTwoRunAtOnce) {
  render("sleep:600", 1);
  render("sleep:600", 2);
  // Both permits must be taken before the third job is spawned; otherwise the quick job could get
  // one of them and finish first.
  ASSERT_TRUE(testing::eventually([&] { return permits_->available() == 0; }));
  render("quick", 3);
  const std::vector<ClientEvent> events = finish();
  ASSERT_EQ(events.size(), 3U);
  // Had the third run beside the first two, its quick answer would have come first; it can
  // only start once one of them has posted its event.
  const auto target = [&](std::size_t i) {
    return std::get<client::update::TargetedItems>(events[i].update->value).target_id;
  };
  EXPECT_NE(target(0), 3U);
  // The third event is looked up by its id because its place is not fixed: it may come second or
  // last, depending on when the other sleeper ends.
  const auto third = std::find_if(events.begin(), events.end(), [](const ClientEvent& e) {
    return std::get<client::update::TargetedItems>(e.update->value).target_id == 3;
  });
  ASSERT_NE(third, events.end());
  const auto& items = std::get<client::update::TargetedItems>(third->update->value);
  EXPECT_EQ(items.text, "quick");
  EXPECT_EQ(items.server_id, "srv");
  EXPECT_EQ(items.generation, 5U);
  EXPECT_EQ(items.target_kind, 1U);
  // Two questions in one: whether the event carries a render result at all, and whether that
  // result is a success.
  ASSERT_TRUE(third->rendered && *third->rendered);
  EXPECT_EQ((*third->rendered)->document, ipc::records::plain_text_document("quick"));
}

// Whoever asked for the render gets an answer even when the worker refuses: the event names target
// 8 and carries the error in place of a document.
TEST_F(ContentJobs, AFailedRenderStillReportsWithTheFailure) {
  render("refuse:no", 8);
  const std::vector<ClientEvent> events = finish();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, 24);
  EXPECT_EQ(std::get<client::update::TargetedItems>(events[0].update->value).target_id, 8U);
  ASSERT_TRUE(events[0].rendered);
  ASSERT_FALSE(*events[0].rendered);
  EXPECT_EQ(events[0].rendered->error().kind(), ipc::host::WorkerError::Kind::Rejected);
}

TEST_F(ContentJobs, ARejectedImageGivesNoEventAndFreesItsPermit) {
  image("refuse:bad image", "a");
  image("kind:document", "b", std::nullopt);  // no worker: nothing either
  // Both failing jobs must be over before the pool is counted and the third image starts, so the
  // count speaks for those two jobs alone.
  ASSERT_TRUE(testing::eventually([&] { return jobs_done(); }));
  EXPECT_EQ(permits_->available(), kContentPermits);
  image("fine", "c");
  const std::vector<ClientEvent> events = finish();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, 25);
  const auto& texture = std::get<client::update::UserTexture>(events[0].update->value);
  EXPECT_EQ(texture.key, "c");
  EXPECT_EQ(texture.generation, 5U);
  EXPECT_EQ(events[0].document, ipc::records::plain_text_document("fine"));
}

// The pool is closed before the jobs start, so they must end without ever running a worker. finish
// still waits for the full permit count, which a closed pool has to go on reporting.
TEST_F(ContentJobs, AClosedPoolEndsWaitingJobsWithoutEvents) {
  permits_->close();
  render("text", 1);
  image("fine", "c");
  const std::vector<ClientEvent> events = finish();
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace marvek::client::native

namespace marvek::client::native {
namespace {

// Stops at two events instead of reading to the end, because the client is still running and its
// channel stays open. If the channel ends early the vector is shorter, which the caller's size
// check catches. The receiver is borrowed and must outlive the call.
boost::asio::awaitable<std::vector<ClientEvent>> receive_two(EventReceiver& receiver) {
  std::vector<ClientEvent> events;
  while (events.size() < 2) {
    std::optional<ClientEvent> event = co_await receiver.receive();
    if (!event) break;
    events.push_back(std::move(*event));
  }
  co_return events;
}

TEST(ClientHandleContentJobs, OperationsElevenAndTwelveReportThroughTheEventChannel) {
  runtime::Runtime rt;
  NativeHooks hooks;
  // Only the content worker is found; a request for another worker name gets NotFound.
  hooks.worker_path = [](std::string_view name) -> Result<std::filesystem::path, IoError> {
    if (name == sandbox::workers::kContent) return fake_worker();
    return fail(IoError(IoErrorKind::NotFound, "not here"));
  };
  const session::layout::Profile profile;
  Settings settings;
  auto [client, receiver] = start_native_client(rt, profile, std::move(settings), std::move(hooks));
  const ClientHandle handle(client);
  handle.start_render_job("srv", 2, 0, 0, "own target");
  handle.start_content_job("srv", 2, "avatar", image_script("sleep:100"));
  std::vector<ClientEvent> events = rt.block_on(receive_two(receiver));
  ASSERT_EQ(events.size(), 2U);
  // The two jobs run independently and may report in either order. Sorting by kind puts the
  // render's 24 before the image's 25.
  std::sort(events.begin(), events.end(),
            [](const ClientEvent& a, const ClientEvent& b) { return a.kind < b.kind; });
  EXPECT_EQ(events[0].kind, 24);
  EXPECT_EQ(std::get<client::update::TargetedItems>(events[0].update->value).text, "own target");
  EXPECT_EQ(events[1].kind, 25);
  EXPECT_EQ(std::get<client::update::UserTexture>(events[1].update->value).key, "avatar");
  // The event can arrive before its job has given the permit back, so the count is polled instead
  // of checked once.
  EXPECT_TRUE(
      testing::eventually([&] { return client->content_permits->available() == kContentPermits; }));
}

}  // namespace
}  // namespace marvek::client::native
