#pragma once

// The desktop's side of the math worker: one long-lived worker in a slot that its caller owns,
// started on the first request, one request and one reply at a time, ended at the first failed
// exchange.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "ipc/host/worker_error.hpp"
#include "ipc/math/math_protocol.hpp"
#include "sandbox/host.hpp"
#include "sandbox/process.hpp"

namespace marvek::session::workers {

inline constexpr std::chrono::seconds kMathExchangeDeadline{3};
inline constexpr std::chrono::seconds kMathExitGrace{1};
inline constexpr std::size_t kMathErrorChars = 200;

// A running math worker.
struct MathWorker {
  sandbox::ChildProcess child;
  std::unique_ptr<boost::asio::writable_pipe> input;
  std::unique_ptr<boost::asio::readable_pipe> output;
  std::uint64_t answered = 0;  // replies with the right id, error replies included
};

// Empty while no worker runs.
using MathWorkerSlot = std::optional<MathWorker>;

// What the caller keeps between requests. The counter outlives each worker, so that request
// ids keep growing when a failed worker is replaced.
struct MathSessionState {
  MathWorkerSlot worker;
  std::uint64_t last_id = 0;  // of the last request sent
};

// The fields of a success reply.
struct MathSuccess {
  std::string alpha;  // base64 of width × height coverage bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t baseline = 0;
};

struct MathSessionOptions {
  const sandbox::Host* host = nullptr;  // none: the system
  runtime::Clock* clock = nullptr;      // none: the steady clock
};

// Sends one request to the worker in `session`, starting `worker` in the math sandbox first
// when its slot is empty, and reads its reply within kMathExchangeDeadline. An error reply is
// Rejected with at most its first 200 characters (the worker stays); a reply whose image is out
// of bounds or whose coverage is not base64 of exactly width × height bytes is InvalidResponse.
// Any failure of the exchange ends the worker, empties the slot and waits for the process
// before returning.
boost::asio::awaitable<Result<MathSuccess, ipc::host::WorkerError>> run_math_session(
    MathSessionState& session, const std::filesystem::path& worker, const std::string& latex,
    bool display, float size, MathSessionOptions options = {});

// Takes the worker out of the slot, closes its input, gives it kMathExitGrace to exit, then
// kills it; returns once it is reaped. Nothing to do for an empty slot.
boost::asio::awaitable<void> wait_math_worker(MathWorkerSlot& slot,
                                              MathSessionOptions options = {});

// Whether a success reply's image fits the renderer's limits.
bool math_reply_in_bounds(const ipc::math::reply::Ok& ok) noexcept;

}  // namespace marvek::session::workers
