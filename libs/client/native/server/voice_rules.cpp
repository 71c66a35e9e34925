/*
 * Holds the arithmetic and decisions behind outgoing voice, mute changes and talker display as
 * functions without state of their own. The effective bitrate feeds both the frame limit and the
 * packet gate, so a bitrate of 0 stops voice altogether. Only voice_frame changes something of its
 * caller's: it takes the packet's bytes and advances the counter.
 */
#include "client/native/server/voice_rules.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace marvek::client::native {

std::uint32_t effective_bitrate(std::uint32_t bitrate_setting, std::uint32_t bandwidth) noexcept {
  const std::uint32_t cap = std::clamp<std::uint32_t>(bitrate_setting, 64'000, 256'000);
  // Unsigned subtraction would wrap below 24,000, so that range is held at 0. A bandwidth of
  // 29,000 leaves 5,000, under the minimum, and yields 0.
  const std::uint32_t room = bandwidth < 24'000 ? 0 : bandwidth - 24'000;
  if (room >= cap) return cap;
  if (room >= kMinVoiceBitrate) return room;
  return 0;
}

std::uint8_t loss_hint(std::uint32_t good, std::uint32_t lost) noexcept {
  const std::uint64_t sum = static_cast<std::uint64_t>(good) + lost;
  // A total of at least 1 avoids division by zero. It is never below lost, so the percentage stays
  // within 100 and fits the byte.
  const std::uint64_t total = sum == 0 ? 1 : std::min<std::uint64_t>(sum, 0xFFFF'FFFFU);
  const auto percent = static_cast<std::uint8_t>((static_cast<std::uint64_t>(lost) * 100) / total);
  if (percent == 0) return 1;
  return std::min<std::uint8_t>(percent, 30);
}

bool loss_hint_moved(std::uint8_t current, std::uint8_t computed) noexcept {
  return (current > computed ? current - computed : computed - current) >= 3;
}

std::size_t voice_frame_limit(std::uint32_t effective) noexcept {
  // 20 ms is a fiftieth of a second and a byte is 8 bits, hence 400: 48,000 gives 120 bytes.
  return std::min<std::size_t>(effective / 400, kMaxVoiceFrameBytes);
}

bool voice_packet_passes(const VoiceGate& gate, const VoicePacket& packet) noexcept {
  return gate.voice_allowed && packet.revision == gate.revision && !gate.self_mute &&
         !gate.self_deaf && !gate.mute_unread && !gate.push_to_mute && !gate.audio_test &&
         gate.effective >= kMinVoiceBitrate && !packet.opus.empty() &&
         packet.opus.size() <= voice_frame_limit(gate.effective);
}

session::connection::SessionCommand voice_frame(VoicePacket&& packet, std::uint64_t& frame_number) {
  session::connection::command::SendVoiceFrame frame{
      std::move(packet.opus), frame_number, 0.0F, 1.0F, packet.terminator, 0};
  frame_number += 2;
  return frame;
}

MuteChange apply_self_mute(bool self_mute, bool self_deaf, bool mute, bool deaf,
                           bool forced) noexcept {
  MuteChange change;
  change.self_deaf = deaf;
  change.self_mute = mute || deaf;
  // Deafening already mutes, so forcing matters only when both are asked off.
  if (!change.self_mute && forced) {
    change.self_mute = true;
    change.revision_bumps = 2;
  }
  // A deafen change outranks the mute change it brings, so one cue plays.
  if (deaf != self_deaf) {
    change.cue = deaf ? SoundCue::Deafened : SoundCue::Undeafened;
  } else if (change.self_mute != self_mute) {
    change.cue = change.self_mute ? SoundCue::Muted : SoundCue::Unmuted;
  }
  return change;
}

bool clears_mute(bool self_mute, bool self_deaf, bool mute, bool deaf) noexcept {
  return (!mute && self_mute) || (!deaf && self_deaf);
}

std::vector<std::uint32_t> expired_talkers(
    const std::map<std::uint32_t, std::chrono::steady_clock::time_point>& talking,
    std::chrono::steady_clock::time_point now) {
  std::vector<std::uint32_t> out;
  for (const auto& [session, at] : talking) {
    const auto elapsed = now > at ? now - at : std::chrono::steady_clock::duration::zero();
    if (elapsed > kTalkingTimeout) out.push_back(session);
  }
  return out;
}

std::string end_to_end_sender_name(std::string_view name, std::string_view identity) {
  // An empty name with an identity still takes the normal path.
  if (name.empty() && identity.empty()) return "Encrypted member";
  std::string out(cut_at_char_boundary(name, kSenderNameBytes));
  out += " \xC2\xB7 ";
  out += identity;
  return out;
}

}  // namespace marvek::client::native
