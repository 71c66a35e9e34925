#pragma once

// A server's voice status: one ordered decision over the connection, the encryption, the codec,
// the own user's confirmed flags and where the voice goes. The rail tile, the root view and the
// conversation pane all read it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/client/model.hpp"

namespace marvek::desktop::state {
class Desktop;
}

namespace marvek::desktop::voice {

enum class VoiceStatus : std::uint8_t {
  None = 0,
  Connecting = 1,
  Reconnecting = 2,
  Negotiating = 3,
  OpusUnsupported = 4,
  EncryptedSession = 5,
  Deafened = 6,
  DeafenedAwaiting = 7,
  DeafenedByServer = 8,
  Listening = 9,
  ListeningAwaiting = 10,
  Muted = 11,
  MutedAwaiting = 12,
  MutedByServer = 13,
  CantSpeak = 14,
  BandwidthTooLow = 15,
  UnmutedAwaiting = 16,
  PushToMute = 17,
  Unmuted = 18,
  Speaking = 19,
};

inline constexpr std::uint32_t kMinimumVoiceBandwidth = 30'000;

VoiceStatus voice_status_of(const std::vector<std::string>& voice_targets,
                            const client::client::ServerEntry& entry, bool push_to_mute_held);
// The Desktop's form, the default of DesktopCalls::voice_status_of: the status of the server at
// `row` (0 past the list).
std::uint8_t voice_status_of_row(const state::Desktop& desktop, std::size_t row);

// The fixed text of a status; empty for None.
std::string_view voice_status_text(VoiceStatus status);
// The text the tile speaks: "Listening" becomes "Listening · someone is speaking" while someone
// else talks on the server.
std::string tile_voice_status_text(VoiceStatus status, const client::client::ServerEntry& entry);

enum class VoiceBadge : std::uint8_t { None, Microphone, Deafened, Listening };
VoiceBadge voice_badge_of(VoiceStatus status);

}  // namespace marvek::desktop::voice

namespace marvek::voice {
using desktop::voice::voice_status_of;
using desktop::voice::VoiceStatus;
}  // namespace marvek::voice
