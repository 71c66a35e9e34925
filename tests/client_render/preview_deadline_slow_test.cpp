// The link-preview task's 30-second deadline on the real clock, once: a fetch that never ends
// by itself yields one failure kind 7, no sooner than 30 seconds after it started.

#include <gtest/gtest.h>

#include <chrono>

#include "client/native/link_preview/task.hpp"
#include "render_fixture.hpp"

namespace marvek::client::native {
namespace {

namespace asio = boost::asio;

// Starts the preview task on a pipeline that only waits for its cancel token, publishes one target
// into the slot and blocks until an event comes back. The fetch itself would answer Nothing, so
// the Failed outcome comes from the task's deadline and not from the pipeline. Dropping the slot
// at the end is what lets the task finish.
TEST(PreviewDeadlineRealTime, AHangingFetchFailsAfterThirtySeconds) {
  runtime::Runtime rt;
  SharedSlot<std::optional<PreviewTarget>> slot(std::nullopt, kPreviewSlotStep);
  auto [events, receiver] = connection::make_channel<ClientEvent>(rt.executor(), 4);
  PreviewPipeline hang = [](PreviewTarget,
                            std::shared_ptr<CancelToken> token) -> asio::awaitable<PreviewOutcome> {
    co_await token->wait();
    co_return preview_outcome::Nothing{};
  };
  auto inputs = std::make_unique<PreviewTaskInputs>(
      PreviewTaskInputs{slot.subscribe(), std::move(events), hang, nullptr});
  runtime::Task<void> task = rt.spawn(link_preview_task(std::move(inputs)));

  // Read before the publish, so the measured time covers the whole fetch; a later start could come
  // out just under the deadline.
  const auto start = std::chrono::steady_clock::now();
  slot.publish(PreviewTarget{PreviewRequest{5, "srv", "https://example.org/"}, "/worker"});
  std::optional<ClientEvent> event = rt.block_on(receiver.receive());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(event && event->preview);
  EXPECT_EQ(event->preview->number, 5U);
  ASSERT_TRUE(std::holds_alternative<preview_outcome::Failed>(event->preview->outcome));
  EXPECT_EQ(std::get<preview_outcome::Failed>(event->preview->outcome).kind, 7);
  EXPECT_GE(waited, kPreviewDeadline);
  { auto gone = std::move(slot); }
  // With its publisher gone the task has no further target to wait for and must end by itself.
  EXPECT_TRUE(testing::eventually([&] { return task.done(); }));
}

}  // namespace
}  // namespace marvek::client::native
