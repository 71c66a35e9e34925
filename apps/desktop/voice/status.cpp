/*
 * Decides one voice status for a server by going through a fixed order of checks in which the
 * first match wins, then turns that status into a label and a badge. The enumerator's number links
 * these steps: it indexes the text table and falls into the badge ranges, so the enum, the table
 * and the ranges have to change together. Nothing here modifies the entry or the desktop.
 */
#include "voice/status.hpp"

#include <algorithm>
#include <array>

#include "state/desktop.hpp"
#include "voice/targets.hpp"

namespace marvek::desktop::voice {

namespace {

using client::client::ServerEntry;
using S = VoiceStatus;

// Indexed by the enumerator's value: MutedByServer is 13 and finds "Muted by server".
constexpr std::array<std::string_view, 20> kTexts = {
    "",
    "Connecting",
    "Reconnecting",
    "Negotiating voice",
    "Voice unavailable: Opus unsupported",
    "Voice unavailable: encrypted session",
    "Deafened",
    "Deafened · awaiting server",
    "Deafened by server",
    "Listening",
    "Listening · awaiting server",
    "Muted",
    "Muted · awaiting server",
    "Muted by server",
    "Can't speak here",
    "Microphone unavailable: server bandwidth",
    "Unmuted · awaiting server",
    "Muted · push to mute",
    "Unmuted",
    "Speaking",
};

}  // namespace

VoiceStatus voice_status_of(const std::vector<std::string>& voice_targets, const ServerEntry& entry,
                            bool push_to_mute_held) {
  switch (entry.connection) {
    case ServerEntry::Connection::Disconnected:
      return S::None;
    case ServerEntry::Connection::Connecting:
      return entry.reconnect_text ? S::Reconnecting : S::Connecting;
    case ServerEntry::Connection::Connected:
      break;
  }
  if (std::ranges::find(entry.capabilities, "e2ee/1") != entry.capabilities.end()) {
    return S::EncryptedSession;
  }
  if (entry.opus_support == 0) return S::OpusUnsupported;
  if (entry.opus_support == 2) return S::Negotiating;

  const client::client::UserRecord* own = nullptr;
  if (entry.own_session) {
    if (const auto it = entry.users.find(*entry.own_session); it != entry.users.end()) {
      own = &it->second;
    }
  }
  // Confirmed means the server's record of the own user agrees with both local flags; with no
  // record it is false, which selects the awaiting variants. Local mute on with self_muted still
  // off gives MutedAwaiting.
  const bool confirmed =
      own != nullptr && own->self_muted == entry.self_mute && own->self_deafened == entry.self_deaf;
  if (entry.self_deaf) return confirmed ? S::Deafened : S::DeafenedAwaiting;
  if (own != nullptr && own->deafened) return S::DeafenedByServer;
  // Checked ahead of the mute rules, so a muted user whose voice goes elsewhere reads as
  // listening.
  if (std::ranges::find(voice_targets, entry.id) == voice_targets.end()) {
    return confirmed ? S::Listening : S::ListeningAwaiting;
  }
  if (own != nullptr && own->muted) return S::MutedByServer;
  if (own != nullptr && own->suppressed) return S::CantSpeak;
  // A missing config or limit passes; 29'999 is too low, 30'000 is enough.
  if (entry.server_config && entry.server_config->max_bandwidth &&
      *entry.server_config->max_bandwidth < kMinimumVoiceBandwidth) {
    return S::BandwidthTooLow;
  }
  if (entry.self_mute) return confirmed ? S::Muted : S::MutedAwaiting;
  if (!confirmed) return S::UnmutedAwaiting;
  if (push_to_mute_held) return S::PushToMute;
  // own_session holds a value here, since confirmed requires an own record and that was looked up
  // through it.
  return entry.marked_sessions.contains(*entry.own_session) ? S::Speaking : S::Unmuted;
}

std::uint8_t voice_status_of_row(const state::Desktop& desktop, std::size_t row) {
  if (row >= desktop.client.servers.size()) return 0;
  return static_cast<std::uint8_t>(voice_status_of(
      desktop.client.voice_list, desktop.client.servers[row], desktop.push_to_mute_held));
}

std::string_view voice_status_text(VoiceStatus status) {
  const auto index = static_cast<std::size_t>(status);
  return index < kTexts.size() ? kTexts[index] : std::string_view{};
}

std::string tile_voice_status_text(VoiceStatus status, const ServerEntry& entry) {
  if (status == S::Listening && has_other_sessions(entry)) {
    return "Listening · someone is speaking";
  }
  return std::string(voice_status_text(status));
}

VoiceBadge voice_badge_of(VoiceStatus status) {
  const auto v = static_cast<std::uint8_t>(status);
  // 11 to 19 run from Muted to Speaking; values 0 to 5 match no range and get no badge.
  if (v >= 11 && v <= 19) return VoiceBadge::Microphone;
  if (v >= 6 && v <= 8) return VoiceBadge::Deafened;
  if (v == 9 || v == 10) return VoiceBadge::Listening;
  return VoiceBadge::None;
}

}  // namespace marvek::desktop::voice
