#pragma once

// The long-lived task of one connected server: it runs the server's driver session after
// session, tells the desktop how each session ended, and reconnects with back-off after a lost
// connection that had logged in.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/native/records.hpp"
#include "client/native/runtime.hpp"
#include "client/native/server/outcome.hpp"

namespace marvek::client::native {

// Seconds to wait before attempt n, at index min(n - 1, 5).
inline constexpr std::array<std::uint64_t, 6> kBackoffSeconds = {1, 2, 4, 8, 15, 30};
// A session that lasted longer than this starts the back-off again from its first step.
inline constexpr auto kBackoffReset = std::chrono::seconds(30);

inline constexpr std::string_view kRelayOnlyText = "Applying relay-only connection privacy";

// The back-off delay in seconds before attempt `attempt` (from 1).
std::uint64_t backoff_delay(std::uint32_t attempt) noexcept;

// One session: `drive_server` in the program, a scripted stand-in in tests.
using SessionDriver =
    std::function<boost::asio::awaitable<DriverOutcome>(ServerTaskInputs&, SessionCarryOver&)>;

boost::asio::awaitable<void> server_task(std::unique_ptr<ServerTaskInputs> inputs,
                                         SessionDriver drive);

// The registry's task body: server_task over drive_server.
boost::asio::awaitable<void> run_server_task(std::unique_ptr<ServerTaskInputs> inputs);

}  // namespace marvek::client::native
