#pragma once

// How one session of a server ended, and what the per-server task keeps from one session to the
// next.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/runtime.hpp"
#include "session/connection/error.hpp"
#include "session/connection/events.hpp"
#include "session/connection/request_state.hpp"

namespace marvek::client::native {

namespace driver_outcome {
// The connection task ended abnormally or was cancelled.
struct TaskFailed {
  runtime::RuntimeError error;
};
// The connection task ended without an error.
struct Disconnected {};
// The driver ended the session itself; whatever was due has been reported.
struct Stopped {};
// The relay-only privacy setting changed: the session must be rebuilt under it.
struct RelayOnlyChanged {};
}  // namespace driver_outcome

using DriverOutcome =
    std::variant<session::ConnectionError, driver_outcome::TaskFailed, driver_outcome::Disconnected,
                 driver_outcome::Stopped, driver_outcome::RelayOnlyChanged>;

inline constexpr std::size_t kMaxPendingItems = 256;

// Kept by the per-server task across sessions and lent to each run of the driver.
struct SessionCarryOver {
  // Unix milliseconds at which the current run of failures began; taken by the driver once a
  // session has logged in again.
  std::optional<std::uint64_t> offline_since;
  // Unix milliseconds of the last frame the session that just ended heard from the server; 0 when
  // it heard none. An outage that ends a logged-in session began there, not when it was noticed:
  // a suspended machine notices only as it wakes.
  std::uint64_t last_heard_ms = 0;
  // The extension chat sends no server acknowledged yet, handed to the next connection.
  std::vector<session::connection::event::UnacknowledgedSend> pending;
  // The own channel to return to, and the voice intent every connection of the server adopts.
  std::optional<std::uint32_t> last_channel;
  session::connection::SharedVoiceIntent voice_intent;
  // Raised by the connect request or the voice-state slot; never lowered by the task.
  bool sticky_deaf = false;
  bool has_logged_in = false;
};

}  // namespace marvek::client::native
