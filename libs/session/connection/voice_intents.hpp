#pragma once

// Voice intents and the own mute state. The desktop's wish (normal talking, a registered whisper
// target, or nothing) lives in a word shared with the runtime; every change draws a new revision,
// and a target is published only from the suspended state of the revision it was admitted with,
// so an overtaken intent can never switch the microphone on again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "session/connection/request_state.hpp"
#include "session/connection/state.hpp"

namespace marvek::session::connection {

// The notice of a whisper or shout target that the connection suspended (its users or channels
// changed): the desktop's banner stops naming the target on it.
inline constexpr std::string_view kTargetSuspended =
    "The whisper target changed or became unavailable. Microphone audio is suspended; select a "
    "new target or normal talking.";

inline constexpr std::string_view kRevisionsExhausted = "voice intent revisions exhausted";
inline constexpr std::string_view kMuteUnconfirmed =
    "The server has not confirmed your mute state. Toggle mute to retry.";

constexpr std::uint64_t intent_word(std::uint64_t revision, std::uint32_t target) noexcept {
  return revision << 5 | (target & 31U);
}
constexpr std::uint64_t word_revision(std::uint64_t word) noexcept { return word >> 5; }
constexpr std::uint32_t word_target(std::uint64_t word) noexcept {
  return static_cast<std::uint32_t>(word & 31U);
}

// Advances the cell to the next revision, suspended, and gives it; nothing once the revisions
// are exhausted (the caller treats that as fatal).
std::optional<std::uint64_t> next_intent_revision(VoiceIntentCell& cell);

// Takes over the runtime's cell at connection start: normal talking survives, a whisper target
// (which the server forgot) is suspended.
void adopt_voice_intent(ConnectionState& state, SharedVoiceIntent cell);

bool target_is_usable(const ConnectionState& state, std::uint32_t target);

// Publishes `target` for `revision` when the cell still sits suspended at that revision; the
// connection's copy follows on success. The loop's SelectVoiceTargetRevision and the request
// handler's SubmitVoiceTarget both go through here.
bool select_voice_target(ConnectionState& state, std::uint64_t revision, std::uint32_t target);

// The loop's check after a server message: suspends a whisper target that became unusable.
// True when it suspended one (the caller reports the notice).
bool suspend_unusable_target(ConnectionState& state);

// One microphone frame as a voice packet, or nothing when it must not go out.
std::optional<Bytes> admit_voice_frame(const ConnectionState& state, std::uint32_t target,
                                       ByteView opus, std::uint64_t frame_number, bool terminator);

// The desired self-mute and self-deafen flags as a UserState the server applies to the sender.
void send_self_mute_state(ConnectionState& state);
// The user changed mute or deafen: remember, arm the confirmation and send.
void set_self_mute_deaf(ConnectionState& state, bool mute, bool deaf);
// Called on every tick: re-sends while the server has not applied the state, at most five times,
// then gives the notice text.
std::optional<std::string> check_mute_confirmation(ConnectionState& state,
                                                   RequestClock::time_point now);

}  // namespace marvek::session::connection
