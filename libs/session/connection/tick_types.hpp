#pragma once

// The control connection's round-trip statistic, kept in the connection state.

#include <cstdint>

namespace marvek::session::connection {

struct TcpPingStats {
  std::uint32_t count = 0;  // saturating
  float mean = 0;           // milliseconds
  float variance = 0;       // square milliseconds
  friend bool operator==(const TcpPingStats&, const TcpPingStats&) = default;
};

// One answered Ping's round trip; infinite, not-a-number and negative samples are ignored.
void add_tcp_ping_sample(TcpPingStats& stats, float sample_ms) noexcept;

}  // namespace marvek::session::connection
