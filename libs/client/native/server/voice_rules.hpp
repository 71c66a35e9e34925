#pragma once

// The driver's small voice rules: the bitrate a server leaves room for, the encoder's loss hint,
// the cue and forced mute of a self-mute change, the size of one frame, the talking timeout, and
// the name under which an end-to-end message is filed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/native/records.hpp"
#include "session/connection/commands.hpp"

namespace marvek::client::native {

inline constexpr std::uint32_t kMinVoiceBitrate = 6'000;
inline constexpr std::uint32_t kDefaultBandwidth = 72'000;
inline constexpr std::uint8_t kDefaultLossHint = 5;
inline constexpr std::size_t kMaxVoiceFrameBytes = 960;
inline constexpr auto kTalkingTimeout = std::chrono::milliseconds(280);
inline constexpr std::size_t kSenderNameBytes = 16;

// The user's bitrate held to 64,000..256,000, within what the server's bandwidth leaves after
// 24,000 bit/s of overhead; 0 when less than 6,000 would remain.
std::uint32_t effective_bitrate(std::uint32_t bitrate_setting, std::uint32_t bandwidth) noexcept;

// The expected loss in percent from the received and lost counts: 1 for none, at most 30.
std::uint8_t loss_hint(std::uint32_t good, std::uint32_t lost) noexcept;
// Whether a new hint differs enough from the current one to be passed on.
bool loss_hint_moved(std::uint8_t current, std::uint8_t computed) noexcept;

// The longest voice packet at an effective bitrate: one 20 ms frame, never above 960 bytes.
std::size_t voice_frame_limit(std::uint32_t effective) noexcept;

// What an outgoing voice packet is checked against.
struct VoiceGate {
  bool voice_allowed = true;
  std::uint64_t revision = 0;
  bool self_mute = true;
  bool self_deaf = false;
  // The mute watch has a change not read yet, or is closed.
  bool mute_unread = false;
  bool push_to_mute = false;
  bool audio_test = false;  // a local audio test holds transmission
  std::uint32_t effective = 0;
};
// Whether a captured packet may leave: voice allowed, its revision current, not muted or
// deafened, no mute change pending, push-to-mute released, no audio test holding transmission,
// at least 6,000 bit/s, and one non-empty frame of at most voice_frame_limit bytes.
bool voice_packet_passes(const VoiceGate& gate, const VoicePacket& packet) noexcept;
// The frame command a packet becomes, numbered by the counter, which then advances by 2.
session::connection::SessionCommand voice_frame(VoicePacket&& packet, std::uint64_t& frame_number);

// A self-mute change as the driver applies it.
struct MuteChange {
  bool self_mute = true;
  bool self_deaf = false;
  SoundCue cue = SoundCue::None;
  int revision_bumps = 1;
};
// `forced`: voice is impossible (effective bitrate 0) or the server muted the own user, so
// the effective mute stays on.
MuteChange apply_self_mute(bool self_mute, bool self_deaf, bool mute, bool deaf,
                           bool forced) noexcept;

// Whether a change of the mute watch would clear a mute or deafen that is set; such a change
// waits behind the commands queued before it.
bool clears_mute(bool self_mute, bool self_deaf, bool mute, bool deaf) noexcept;

// The sessions whose last voice lies more than the talking timeout back, in session order; a
// time in the future counts as none elapsed.
std::vector<std::uint32_t> expired_talkers(
    const std::map<std::uint32_t, std::chrono::steady_clock::time_point>& talking,
    std::chrono::steady_clock::time_point now);

// "name · identity" for a known member, the name cut to the last character boundary at or
// before 16 bytes; "Encrypted member" when the sender is not a known member.
std::string end_to_end_sender_name(std::string_view name, std::string_view identity);

}  // namespace marvek::client::native
