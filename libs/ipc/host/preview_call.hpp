#pragma once

// Link-preview jobs: one PreviewRequest per content worker, started for that call alone in the
// `preview` sandbox kind, trusted only after its confinement receipt, answered by exactly one
// reply under fixed deadlines, and always stopped afterwards. Two process-wide gates of one
// permit each admit the jobs: one for building previews (pages and card images), one for
// decoding card images. A job that finds its gate taken fails at once with Busy.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "ipc/host.hpp"
#include "ipc/host/content_host.hpp"
#include "ipc/host/worker_error.hpp"

namespace marvek::ipc::host {

class PreviewGate;

// The right to run one preview call; given back when dropped or released.
class GatePermit {
 public:
  GatePermit() = default;
  GatePermit(GatePermit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  GatePermit& operator=(GatePermit&& other) noexcept {
    if (this != &other) {
      release();
      gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
  }
  GatePermit(const GatePermit&) = delete;
  GatePermit& operator=(const GatePermit&) = delete;
  ~GatePermit() { release(); }

  void release() noexcept;
  bool held() const noexcept { return gate_ != nullptr; }

 private:
  friend class PreviewGate;
  explicit GatePermit(PreviewGate* gate) noexcept : gate_(gate) {}
  PreviewGate* gate_ = nullptr;
};

// A counting semaphore of one permit that is only ever tried, never queued on.
class PreviewGate {
 public:
  std::optional<GatePermit> try_take() noexcept {
    if (taken_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return GatePermit(this);
  }
  bool taken() const noexcept { return taken_.load(std::memory_order_acquire); }

 private:
  friend class GatePermit;
  std::atomic<bool> taken_{false};
};

// The gate of a request's kind: the build gate for pages and card images, the decode gate for
// card-image decodes.
PreviewGate& preview_gate_for(const PreviewRequest& request);

// The preview call proper; `permit` is released before the result is delivered.
boost::asio::awaitable<Result<PreviewReply, WorkerError>> call_preview_worker(
    std::filesystem::path worker, PreviewRequest request, GatePermit permit, Timings timings = {});

// Checks the request, takes its gate without waiting and runs the call as a task of its own on
// the current executor. A caller that stops waiting does not cut the call short: the task runs
// to its end (its own deadlines bound it) and then gives the gate back.
boost::asio::awaitable<Result<PreviewReply, WorkerError>> fetch_preview(
    std::filesystem::path worker, PreviewRequest request, Timings timings = {});

}  // namespace marvek::ipc::host
