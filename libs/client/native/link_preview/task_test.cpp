/*
 * Drives the link-preview task with a fake pipeline and a manual clock, so that cancellation, the
 * deadline and repeated requests can be tested without a network. A test publishes a target, waits
 * until the fake has noted its start, then writes the slot again or moves the clock, and reads
 * what arrives on the event channel. The fake's lists, shared under its mutex, show which fetches
 * began, were cancelled and came to their end, and in what order.
 */
#include "client/native/link_preview/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "client/native/test_support.hpp"

namespace marvek::client::native {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::eventually;

// A pipeline whose link says what it does: "card" and "nothing" answer at once, "hang" waits for
// its cancellation (and then answers, which must be discarded).
struct FakePipeline {
  std::mutex mutex;
  std::vector<std::uint64_t> started;
  std::vector<std::uint64_t> ended;
  std::vector<std::uint64_t> cancelled;

  template <class V>
  std::vector<std::uint64_t> copy(const V& list) {
    // The list comes by reference, so it is read only under the lock; the return value is copied
    // before the lock goes.
    std::lock_guard lock(mutex);
    return list;
  }
};

PreviewPipeline fake(std::shared_ptr<FakePipeline> f) {
  return [f](PreviewTarget target,
             std::shared_ptr<CancelToken> token) -> asio::awaitable<PreviewOutcome> {
    const std::uint64_t number = target.request.number;
    {
      // The inner scope frees the mutex before the wait below; held across it, the mutex would
      // block a test that copies a list.
      std::lock_guard lock(f->mutex);
      f->started.push_back(number);
    }
    PreviewOutcome outcome = preview_outcome::Nothing{};
    if (target.request.link == "card") {
      outcome = preview_outcome::Card{{target.request.link, "site", "title", "", std::nullopt}};
    } else if (target.request.link == "hang") {
      co_await token->wait();
      // Ends with this branch, before the same mutex, which is not recursive, is locked again
      // below.
      std::lock_guard lock(f->mutex);
      f->cancelled.push_back(number);
      outcome = preview_outcome::Failed{1};
    }
    std::lock_guard lock(f->mutex);
    f->ended.push_back(number);
    co_return outcome;
  };
}

PreviewTarget target(std::uint64_t number, std::string link) {
  return PreviewTarget{PreviewRequest{number, "srv", std::move(link)}, "/worker"};
}

class PreviewTask : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [events, receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 8);
    receiver_ = std::move(receiver);
    auto inputs = std::make_unique<PreviewTaskInputs>(
        PreviewTaskInputs{slot_.subscribe(), std::move(events), fake(fake_), &clock_});
    task_ = rt_.spawn(link_preview_task(std::move(inputs)));
  }
  void TearDown() override {
    { auto gone = std::move(slot_); }
    EXPECT_TRUE(eventually([&] { return task_.done(); })) << "the writer's end ends the task";
  }

  // The next event, or none within a while.
  std::optional<ClientEvent> next_event(std::chrono::milliseconds wait = 3000ms) {
    return rt_.block_on(
        [](EventReceiver& r,
           std::chrono::milliseconds d) -> asio::awaitable<std::optional<ClientEvent>> {
          using namespace asio::experimental::awaitable_operators;
          // This timer runs on real time, not on clock_, so waiting here never brings the task's
          // deadline nearer.
          asio::steady_timer timer(co_await asio::this_coro::executor, d);
          auto got = co_await (r.receive() || timer.async_wait(asio::use_awaitable));
          if (got.index() == 0) co_return std::move(std::get<0>(got));
          co_return std::nullopt;
        }(receiver_, wait));
  }

  static std::uint64_t number_of(const ClientEvent& event) { return event.preview->number; }

  runtime::Runtime rt_;
  runtime::ManualClock clock_;
  SharedSlot<std::optional<PreviewTarget>> slot_{std::nullopt, kPreviewSlotStep};
  std::shared_ptr<FakePipeline> fake_ = std::make_shared<FakePipeline>();
  EventReceiver receiver_;
  runtime::Task<void> task_;
};

TEST_F(PreviewTask, ANewerRequestCancelsTheFetchAndOnlyItIsReported) {
  slot_.publish(target(1, "hang"));
  // The first fetch must be running before the second write, or the task might see only request 2
  // and have nothing to cancel.
  ASSERT_TRUE(eventually([&] { return fake_->copy(fake_->started).size() == 1; }));
  slot_.publish(target(2, "card"));
  EXPECT_EQ(slot_.version(), 4U) << "each write raises the version by 2";
  const std::optional<ClientEvent> event = next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, 0);
  EXPECT_EQ(number_of(*event), 2U);
  EXPECT_TRUE(std::holds_alternative<preview_outcome::Card>(event->preview->outcome));
  EXPECT_EQ(fake_->copy(fake_->cancelled), std::vector<std::uint64_t>{1});
  EXPECT_EQ(fake_->copy(fake_->ended), (std::vector<std::uint64_t>{1, 2}))
      << "the cancelled fetch was driven to its end first";
  EXPECT_FALSE(next_event(200ms));
}

TEST_F(PreviewTask, WithdrawingTheCurrentRequestSendsNoEvent) {
  slot_.publish(target(1, "hang"));
  ASSERT_TRUE(eventually([&] { return fake_->copy(fake_->started).size() == 1; }));
  const auto withdraw = [&](std::uint64_t number) {
    return slot_.update([&](std::optional<PreviewTarget>& t) {
      if (!t || t->request.number != number) return false;
      t.reset();
      return true;
    });
  };
  // A number that does not match writes nothing, so the running fetch is left alone.
  EXPECT_FALSE(withdraw(9));
  EXPECT_TRUE(withdraw(1));
  ASSERT_TRUE(eventually([&] { return fake_->copy(fake_->ended).size() == 1; }));
  EXPECT_EQ(fake_->copy(fake_->cancelled), std::vector<std::uint64_t>{1});
  slot_.publish(target(2, "nothing"));
  const std::optional<ClientEvent> event = next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(number_of(*event), 2U) << "nothing came for the withdrawn one";
}

TEST_F(PreviewTask, AHangingFetchFailsOnceAtTheDeadline) {
  slot_.publish(target(1, "hang"));
  // The task reads the clock for its deadline before it spawns the fetch, so once the start is
  // noted the advances count in full: 29 s falls short of 30, and one more second reaches it.
  ASSERT_TRUE(eventually([&] { return fake_->copy(fake_->started).size() == 1; }));
  clock_.advance(29s);
  EXPECT_FALSE(next_event(100ms));
  clock_.advance(1s);
  const std::optional<ClientEvent> event = next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(number_of(*event), 1U);
  ASSERT_TRUE(std::holds_alternative<preview_outcome::Failed>(event->preview->outcome));
  EXPECT_EQ(std::get<preview_outcome::Failed>(event->preview->outcome).kind, 7);
  // The task sends the deadline's event before it waits for the pipeline's outcome, so the fetch
  // may end a little after the event arrives.
  ASSERT_TRUE(eventually([&] { return fake_->copy(fake_->ended).size() == 1; }))
      << "the pipeline ends after its cancellation";
  // After its report the task waits on the slot alone, so more time passing wakes nothing.
  clock_.advance(60s);
  EXPECT_FALSE(next_event(200ms)) << "exactly one event";
}

TEST_F(PreviewTask, AReportedRequestIsNotFetchedAgainUntilTheSlotIsWritten) {
  slot_.publish(target(1, "nothing"));
  ASSERT_TRUE(next_event());
  EXPECT_FALSE(next_event(200ms));
  EXPECT_EQ(fake_->copy(fake_->started), std::vector<std::uint64_t>{1});
  // Any write counts, even one with the same number and link, because the task goes by the slot's
  // version and not by its content.
  slot_.publish(target(1, "nothing"));
  ASSERT_TRUE(next_event());
  EXPECT_EQ(fake_->copy(fake_->started), (std::vector<std::uint64_t>{1, 1}));
}

TEST_F(PreviewTask, AClosedEventChannelEndsTheTask) {
  { auto gone = std::move(receiver_); }
  // The task looks at the channel only when it has an event to send, so it takes a request to make
  // it notice the closed receiver.
  slot_.publish(target(1, "nothing"));
  EXPECT_TRUE(eventually([&] { return task_.done(); }));
}

}  // namespace
}  // namespace marvek::client::native
