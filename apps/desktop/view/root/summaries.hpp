#pragma once

// The per-server summaries the content host's own-status area shows: every connecting or
// connected server, the ones the user's voice goes to first, each with its label, voice status,
// microphone warnings and (connected) voice quality limits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/audio/warnings.hpp"
#include "client/client/voice_limits.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::view {

struct ServerSummary {
  std::size_t row = 0;
  std::string server_id;
  // "{server} #{channel}" with the conversation of the channel the own user sits in, else the
  // server's name.
  std::string label;
  std::uint8_t voice_status = 0;
  std::vector<client::audio::Warning> warnings;
  std::optional<client::client::VoiceQualityLimits> limits;  // connected servers only
  friend bool operator==(const ServerSummary&, const ServerSummary&) = default;
};

std::vector<ServerSummary> server_summaries(const state::Desktop& desktop);

}  // namespace marvek::desktop::view
