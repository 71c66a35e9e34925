/*
 * Works out the bitrate for one server by taking that server alone first, then lowering the result
 * to the smallest non-zero value among the servers being transmitted on. One request therefore
 * gives the same effective bitrate on each transmitting server that has voice. A second query
 * filters a list of ids with the same voice test but a looser connection test. Both work only on
 * the list passed in and keep no state.
 */
#include "client/client/voice_limits.hpp"

#include <algorithm>

#include "client/client/status.hpp"

namespace marvek::client::client {

namespace {

using Reason = VoiceQualityLimits::Reason;

// A missing config and a config without a limit both fall back to 72,000, which leaves 48,000 for
// voice after the overhead.
std::uint32_t bandwidth_of(const ServerEntry& e) {
  if (!e.server_config || !e.server_config->max_bandwidth) return kDefaultServerBandwidth;
  return *e.server_config->max_bandwidth;
}

// Leaves the connection state to the callers: transmits() demands Connected, while
// other_transmitting_voice_servers() also lets a connecting server through.
bool sends_voice(const ServerEntry& e) {
  return !has_capability(e, "e2ee/1") && !e.self_mute && !e.self_deaf;
}

bool transmits(const ServerEntry& e) {
  return e.connection == ServerEntry::Connection::Connected && sends_voice(e);
}

// The bitrate one server alone allows for the clamped request; 0 is no voice.
std::pair<std::uint32_t, Reason> alone(std::uint32_t bandwidth, std::uint32_t requested) {
  // The subtraction is unsigned, so a bandwidth below the overhead has to become 0 first; 10,000
  // would otherwise wrap round to a huge allowance.
  const std::uint32_t available = bandwidth < kPacketOverhead ? 0 : bandwidth - kPacketOverhead;
  if (available >= requested) return {requested, Reason::AsRequested};
  // A bandwidth of 30,000 leaves exactly 6,000 and still has voice; 29,999 leaves 5,999 and has
  // none.
  if (available < kMinVoiceBitrate) return {0, Reason::NoVoice};
  return {available, Reason::ServerBandwidth};
}

}  // namespace

std::optional<VoiceQualityLimits> voice_quality_limits(const std::vector<ServerEntry>& servers,
                                                       std::size_t row, std::uint32_t requested) {
  if (row >= servers.size()) return std::nullopt;
  const auto& entry = servers[row];
  VoiceQualityLimits out;
  out.server_bandwidth = bandwidth_of(entry);
  out.requested = std::clamp(requested, kMinRequestedBitrate, kMaxRequestedBitrate);
  std::tie(out.effective, out.reason) = alone(out.server_bandwidth, out.requested);
  if (!transmits(entry) || out.effective == 0) return out;

  // The packets are shared: from the first transmitting server with voice on, the smallest
  // value any transmitting server allows.
  std::optional<std::uint32_t> smallest;
  for (const auto& other : servers) {
    if (!transmits(other)) continue;
    const auto value = alone(bandwidth_of(other), out.requested).first;
    // A server without voice must not take part, or its 0 would become the minimum for all the
    // others.
    if (value == 0) continue;
    smallest = smallest ? std::min(*smallest, value) : value;
  }
  // The row itself is among the servers visited, so the smallest value never exceeds its own. The
  // strict comparison keeps the row's own reason when it is the tightest server or ties with
  // another.
  if (smallest && *smallest >= kMinVoiceBitrate && *smallest < out.effective) {
    out.effective = *smallest;
    out.reason = Reason::OtherServer;
  }
  return out;
}

std::vector<std::string> other_transmitting_voice_servers(const std::vector<std::string>& ids,
                                                          std::string_view excluded,
                                                          const std::vector<ServerEntry>& servers) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (id == excluded) continue;
    auto it = std::ranges::find(servers, id, &ServerEntry::id);
    if (it == servers.end() || it->connection == ServerEntry::Connection::Disconnected ||
        !sends_voice(*it)) {
      continue;
    }
    out.push_back(id);
  }
  return out;
}

}  // namespace marvek::client::client
