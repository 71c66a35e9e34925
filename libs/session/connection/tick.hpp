#pragma once

// The connection's one-second tick: UDP pings on their schedule, the TCP Ping every fifth tick
// and whenever UDP liveness changes, and the ping statistics for the desktop once synced. Also
// the liveness report after every UDP datagram and the login deadline's constants.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "session/connection/error.hpp"
#include "session/connection/events.hpp"
#include "session/connection/state.hpp"
#include "session/proto/messages.hpp"

namespace marvek::session::connection {

inline constexpr std::chrono::seconds kTickPeriod{1};
inline constexpr std::chrono::seconds kLoginDeadline{20};

// What the tick keeps between runs (loop-local).
struct TickState {
  std::uint64_t ticks = 0;
  bool reported_alive = false;  // UDP liveness as last reported
};

// UDP alive: a path with keys, not forced to TCP, whose last ping or voice is under 5 s old.
bool udp_alive(const ConnectionState& state, udp::Instant now) noexcept;

// The TCP Ping with every statistic present.
proto::Ping tick_ping(const ConnectionState& state, std::uint64_t wall_ms);

// The desktop's statistics: the same numbers as the TCP Ping, plus liveness.
event::PingStats ping_stats(const ConnectionState& state, bool alive);

// The TCP Ping goes out on ticks 1, 6, 11, ... and on every liveness change.
constexpr bool tcp_ping_due(std::uint64_t tick, bool alive, bool reported_alive) noexcept {
  return tick % 5 == 1 || alive != reported_alive;
}

// One tick: re-sends an unconfirmed mute state (or reports that the server never confirmed it),
// queues the TCP Ping when due and emits PingStats when synced. Gives the UDPTunnel
// ping body to write when the server must be told that UDP is not working. Fails only when an
// event cannot be delivered.
boost::asio::awaitable<Result<std::optional<Bytes>, ConnectionError>> on_tick(
    ConnectionState& state, TickState& tick, std::uint64_t wall_ms, udp::Instant now);

// After each UDP datagram: reports a liveness change (synced or not).
boost::asio::awaitable<Result<void, ConnectionError>> after_datagram(ConnectionState& state,
                                                                     TickState& tick,
                                                                     udp::Instant now);

// Wall-clock milliseconds since the Unix epoch, 0 before it.
std::uint64_t wall_clock_ms(const runtime::Clock& clock);

}  // namespace marvek::session::connection
