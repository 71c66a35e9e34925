#pragma once

// The bitrate the user may use on one server. The microphone is encoded once for every server
// the user transmits on, so the encoder must fit the most restrictive of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::client::client {

inline constexpr std::uint32_t kDefaultServerBandwidth = 72'000;
inline constexpr std::uint32_t kPacketOverhead = 24'000;
inline constexpr std::uint32_t kMinVoiceBitrate = 6'000;
inline constexpr std::uint32_t kMinRequestedBitrate = 64'000;
inline constexpr std::uint32_t kMaxRequestedBitrate = 256'000;

struct VoiceQualityLimits {
  enum class Reason : std::uint8_t {
    AsRequested = 0,
    ServerBandwidth = 1,
    NoVoice = 2,
    OtherServer = 3,
  };
  std::uint32_t requested = 0;         // after clamping
  std::uint32_t server_bandwidth = 0;  // the server's limit, or the default
  std::uint32_t effective = 0;         // 0: no voice
  Reason reason = Reason::AsRequested;
  friend bool operator==(const VoiceQualityLimits&, const VoiceQualityLimits&) = default;
};

// None for a row beyond the list.
std::optional<VoiceQualityLimits> voice_quality_limits(const std::vector<ServerEntry>& servers,
                                                       std::size_t row, std::uint32_t requested);

// The listed ids, in order, of connecting or connected plain-voice servers that are neither
// self-muted nor self-deafened, without the excluded one; ids without an entry are skipped.
std::vector<std::string> other_transmitting_voice_servers(const std::vector<std::string>& ids,
                                                          std::string_view excluded,
                                                          const std::vector<ServerEntry>& servers);

}  // namespace marvek::client::client
