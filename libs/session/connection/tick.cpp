/*
 * Keeps the ping statistics and reports whether the UDP voice path is alive. Each tick first deals
 * with held messages and an unconfirmed mute, then lets the UDP path ping, and only then judges
 * liveness and queues the TCP Ping if due. The tick and the check after a datagram share
 * reported_alive, so a change noted by one is no longer a change to the other. An event that
 * cannot be delivered ends either of them with its error.
 */
#include "session/connection/tick.hpp"

#include <cmath>
#include <limits>

#include "session/connection/emit.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/connection/voice_intents.hpp"
#include "session/proto/send.hpp"

namespace marvek::session::connection {

// The mean is a running one over all samples, the variance a decaying one. Samples 10 and 20 give
// means 10 and 15; the second delta is 20 - 10 = 10, so the variance goes from 0 to 0.1 * 100 =
// 10.
void add_tcp_ping_sample(TcpPingStats& stats, float sample_ms) noexcept {
  // One NaN or infinity would stay in the mean for good.
  if (!std::isfinite(sample_ms) || sample_ms < 0) return;
  // Stops at the maximum; wrapping to 0 would make the division below divide by zero.
  if (stats.count < std::numeric_limits<std::uint32_t>::max()) ++stats.count;
  const float delta = sample_ms - stats.mean;
  stats.mean += delta / static_cast<float>(stats.count);
  stats.variance = stats.count == 1 ? 0.0F : 0.9F * stats.variance + 0.1F * delta * delta;
}

bool udp_alive(const ConnectionState& state, udp::Instant now) noexcept {
  return state.voice_crypt && udp::usable(*state.voice_crypt, now);
}

// Absent keys or an absent path give zeros, not unset fields; ping_stats relies on this when it
// dereferences each one.
proto::Ping tick_ping(const ConnectionState& state, std::uint64_t wall_ms) {
  proto::Ping ping;
  ping.timestamp = wall_ms;
  const auto& path = state.voice_crypt;
  const udp::VoiceCryptState* crypt = path && path->crypt ? &*path->crypt : nullptr;
  ping.good = crypt ? crypt->good : 0;
  ping.late = crypt ? crypt->late : 0;
  ping.lost = crypt ? crypt->lost : 0;
  ping.resync = crypt ? crypt->resync : 0;
  ping.udp_packets = path ? path->ping_count : 0;
  ping.udp_ping_avg = path ? path->ping_mean : 0.0F;
  ping.udp_ping_var = path ? path->ping_variance : 0.0F;
  ping.tcp_packets = state.tcp_ping.count;
  ping.tcp_ping_avg = state.tcp_ping.mean;
  ping.tcp_ping_var = state.tcp_ping.variance;
  return ping;
}

event::PingStats ping_stats(const ConnectionState& state, bool alive) {
  // The timestamp is not copied into the statistics, so 0 will do.
  const proto::Ping ping = tick_ping(state, 0);
  event::PingStats stats;
  stats.udp_packets = *ping.udp_packets;
  stats.udp_ping_avg = *ping.udp_ping_avg;
  stats.udp_ping_var = *ping.udp_ping_var;
  stats.tcp_packets = *ping.tcp_packets;
  stats.tcp_ping_avg = *ping.tcp_ping_avg;
  stats.tcp_ping_var = *ping.tcp_ping_var;
  stats.good = *ping.good;
  stats.late = *ping.late;
  stats.lost = *ping.lost;
  stats.resync = *ping.resync;
  stats.udp_alive = alive;
  stats.udp_unusable = !state.voice_crypt || state.voice_crypt->force_tcp;
  return stats;
}

boost::asio::awaitable<Result<std::optional<Bytes>, ConnectionError>> on_tick(
    ConnectionState& state, TickState& tick, std::uint64_t wall_ms, udp::Instant now) {
  // Counted before the due test, so the first tick is number 1 and sends a TCP Ping.
  ++tick.ticks;
  if (auto shown = co_await release_stale_held_messages(state); !shown) {
    co_return fail(std::move(shown).error());
  }
  // An unconfirmed mute goes out again (queued before this tick's pings); after the last
  // re-send the user is told.
  if (auto unconfirmed = check_mute_confirmation(state, now)) {
    event::Notice notice{std::move(*unconfirmed)};
    if (auto sent = co_await emit_event(state.events, std::move(notice)); !sent) {
      co_return fail(std::move(sent).error());
    }
  }
  std::optional<Bytes> tunnel;
  if (state.voice_crypt) {
    tunnel = co_await udp::maybe_ping(*state.voice_crypt, wall_ms, state.server_version, now);
  }
  const bool alive = udp_alive(state, now);
  // Leaving here loses no liveness change, since any change makes the ping due.
  if (!tcp_ping_due(tick.ticks, alive, tick.reported_alive)) co_return std::move(tunnel);
  proto::send_ping(state, tick_ping(state, wall_ms));
  // Noted even before the login is complete, when no statistics event goes out.
  tick.reported_alive = alive;
  if (state.synced) {
    event::PingStats stats = ping_stats(state, alive);
    if (auto sent = co_await emit_event(state.events, std::move(stats)); !sent) {
      co_return fail(std::move(sent).error());
    }
  }
  co_return std::move(tunnel);
}

boost::asio::awaitable<Result<void, ConnectionError>> after_datagram(ConnectionState& state,
                                                                     TickState& tick,
                                                                     udp::Instant now) {
  if (state.voice_crypt) {
    const bool alive = udp_alive(state, now);
    if (alive == tick.reported_alive) co_return Result<void, ConnectionError>{};
    tick.reported_alive = alive;
    event::PingStats stats = ping_stats(state, alive);
    co_return co_await emit_event(state.events, std::move(stats));
  }
  // Without a voice path UDP counts as dead, which is reported once, and only if it was last noted
  // as alive.
  if (!tick.reported_alive) co_return Result<void, ConnectionError>{};
  tick.reported_alive = false;
  event::PingStats stats = ping_stats(state, false);
  co_return co_await emit_event(state.events, std::move(stats));
}

std::uint64_t wall_clock_ms(const runtime::Clock& clock) {
  return static_cast<std::uint64_t>(::marvek::clock::unix_ms(clock.wall_now()));
}

}  // namespace marvek::session::connection
