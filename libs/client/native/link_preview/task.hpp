#pragma once

// The link-preview task: it watches the runtime's link-preview slot and runs at most one fetch
// at a time for the request there, under an overall deadline of 30 seconds. A newer request or a
// withdrawal cancels the fetch in progress, whose pipeline is still driven to its end so that
// its worker shuts down in order; a reported request is not fetched again until the slot is
// written.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/runtime.hpp"
#include "base/sync/notify.hpp"
#include "client/native/records.hpp"
#include "client/native/slot.hpp"

namespace marvek::client::native {

inline constexpr std::chrono::seconds kPreviewDeadline{30};
// Every write of the link-preview slot raises its version by 2.
inline constexpr std::uint64_t kPreviewSlotStep = 2;

// A fetch's cancellation, shared with its pipeline: cancelling sets the flag, raises the version
// by 2 and wakes the pipeline.
class CancelToken {
 public:
  void cancel() {
    if (cancelled_.exchange(true)) return;
    version_.fetch_add(2);
    wake_.notify();
  }
  bool cancelled() const noexcept { return cancelled_.load(); }
  std::uint64_t version() const noexcept { return version_.load(); }
  // Completes once the token is cancelled.
  boost::asio::awaitable<void> wait();

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> version_{0};
  sync::Notify wake_;
};

// Runs the whole fetch-and-parse pipeline for one request; after its token is cancelled it winds
// down and still yields an outcome.
using PreviewPipeline = std::function<boost::asio::awaitable<PreviewOutcome>(
    PreviewTarget target, std::shared_ptr<CancelToken> token)>;

// A pipeline that starts no fetch, for tests of what surrounds it: every request fails as one
// that cannot be started.
PreviewPipeline preview_pipeline_stand_in();

struct PreviewTaskInputs {
  SlotReader<std::optional<PreviewTarget>> wanted;
  EventSender events;
  PreviewPipeline pipeline;
  // The deadline's clock; the real one when null.
  runtime::Clock* clock = nullptr;
};

// Spawned once with the runtime and detached. Ends when the slot's writer goes or the desktop's
// event channel closes.
boost::asio::awaitable<void> link_preview_task(std::unique_ptr<PreviewTaskInputs> inputs);

}  // namespace marvek::client::native
