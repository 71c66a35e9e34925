/*
 * Keeps the wished voice target in one shared word and decides which microphone frames may go out
 * under it. next_intent_revision suspends the word under a fresh revision, select_voice_target
 * publishes a target for that revision, and suspend_unusable_target withdraws it once users,
 * channels or permissions rule it out. ConnectionState holds a copy of the applied revision and
 * target, and admit_voice_frame sends only while word and copy agree on the revision. The mute
 * functions store the wished flags and resend them until the own user record shows them.
 */
#include "session/connection/voice_intents.hpp"

#include "session/connection/capabilities.hpp"
#include "session/connection/lookups.hpp"
#include "session/connection/scope_rules.hpp"
#include "session/proto/send.hpp"
#include "session/udp/voice_packet.hpp"

namespace marvek::session::connection {

namespace {

// The largest word whose revision can still grow: revision 2^59 - 2 with all five target bits set.
// The next revision, 2^59 - 1, has no successor, because adding 1 would shift out of the word and
// restart at 0.
constexpr std::uint64_t kLastDrawableWord = 0xFFFF'FFFF'FFFF'FFDFULL;
constexpr std::uint32_t kWhisperOrWrite = permission::kWhisper | permission::kWrite;
const std::uint8_t kSilence[] = {0xF8, 0xFF, 0xFE};

// A channel without a permission entry counts as allowed; with an entry, either of the two bits is
// enough.
bool channel_whisper_ok(const ConnectionState& state, std::uint32_t channel) {
  const auto it = state.permissions.find(channel);
  return it == state.permissions.end() || (it->second & kWhisperOrWrite) != 0;
}

}  // namespace

std::optional<std::uint64_t> next_intent_revision(VoiceIntentCell& cell) {
  std::uint64_t word = cell.word.load();
  while (true) {
    if (word > kLastDrawableWord) return std::nullopt;
    const std::uint64_t revision = word_revision(word) + 1;
    // A failed exchange reloads word, so the limit is checked again and no two callers draw the
    // same revision.
    if (cell.word.compare_exchange_weak(word, intent_word(revision, kTransmitSuspended))) {
      return revision;
    }
  }
}

void adopt_voice_intent(ConnectionState& state, SharedVoiceIntent cell) {
  auto& voice = state.voice;
  std::uint64_t word = cell->word.load();
  voice.intent_revision = word_revision(word);
  if (word_target(word) == 0) {
    voice.transmit_target = 0;
  } else {
    voice.transmit_target = kTransmitSuspended;
    // Stops without writing when a newer revision appears, so a choice made meanwhile is not
    // overwritten. The copy then keeps the older revision, and frames are refused until a select
    // succeeds.
    while (word_revision(word) == voice.intent_revision &&
           word_target(word) != kTransmitSuspended &&
           !cell->word.compare_exchange_weak(word, word | kTransmitSuspended)) {
    }
  }
  voice.cell = std::move(cell);
}

// Target 0 needs no registration. A whisper target must be registered with a current scope, and a
// single user who left or a single channel that refuses whispering makes the whole target
// unusable.
bool target_is_usable(const ConnectionState& state, std::uint32_t target) {
  if (target == 0) return true;
  const auto it = state.voice.registered_targets.find(target);
  if (it == state.voice.registered_targets.end()) return false;
  const ScopeSnapshot& entry = it->second;
  if (!scope_is_current(state, entry)) return false;
  for (const auto& [session, stamp] : entry.users) {
    const auto user = state.users.find(session);
    if (user == state.users.end()) return false;
    if (!channel_whisper_ok(state, user->second.channel)) return false;
  }
  for (const auto& [channel, stamp] : entry.channels) {
    if (!channel_whisper_ok(state, channel)) return false;
  }
  return true;
}

bool select_voice_target(ConnectionState& state, std::uint64_t revision, std::uint32_t target) {
  std::uint64_t expected = intent_word(revision, kTransmitSuspended);
  // The strong exchange matters because there is one attempt: a spurious failure would look like
  // an overtaken revision. For revision 7 and target 3 the word becomes 7 * 32 + 3 = 227.
  if (!state.voice.cell->word.compare_exchange_strong(expected, intent_word(revision, target))) {
    return false;
  }
  state.voice.intent_revision = revision;
  state.voice.transmit_target = target;
  return true;
}

bool suspend_unusable_target(ConnectionState& state) {
  auto& voice = state.voice;
  if (voice.transmit_target == 0 || voice.transmit_target == kTransmitSuspended) return false;
  if (target_is_usable(state, voice.transmit_target)) return false;
  voice.transmit_target = kTransmitSuspended;
  std::uint64_t word = voice.cell->word.load();
  // Only the revision this connection applied is suspended; a newer one stays as it is. The result
  // is true either way, since the copy was suspended.
  while (word_revision(word) == voice.intent_revision &&
         !voice.cell->word.compare_exchange_weak(word, word | kTransmitSuspended)) {
  }
  return true;
}

std::optional<Bytes> admit_voice_frame(const ConnectionState& state, std::uint32_t target,
                                       ByteView opus, std::uint64_t frame_number, bool terminator) {
  const auto& voice = state.voice;
  // Target 0 means the connection's current target, so a frame for normal talking follows a
  // selected whisper target.
  const std::uint32_t effective = target == 0 ? voice.transmit_target : target;
  if (target != kTransmitSuspended && !target_is_usable(state, effective)) return std::nullopt;
  // One read of the word: the frame goes out only under the revision the connection applied.
  const std::uint64_t word = voice.cell->word.load();
  if (word_target(word) == kTransmitSuspended || word_revision(word) != voice.intent_revision) {
    return std::nullopt;
  }
  if (has_e2ee_capability(state.capabilities) || !state.synced || !state.opus) {
    return std::nullopt;
  }
  const UserRecord* own = user_by_session(state.own_session, state.users);
  // A missing own record counts as muted, so nothing is sent on an unknown state.
  const bool muted = voice.self_muted || state.self_deafened || own == nullptr || own->muted ||
                     own->deafened || own->suppressed || own->self_muted || own->self_deafened;
  udp::OpusFrame frame{opus, frame_number, terminator};
  if (muted) {
    // While muted, only the terminator passes, with its audio replaced, so the end of the
    // transmission is still sent without microphone sound.
    if (!terminator) return std::nullopt;
    frame.data = ByteView(kSilence, sizeof kSilence);
  }
  return udp::encode_audio(state.server_version, effective, frame);
}

void send_self_mute_state(ConnectionState& state) {
  proto::UserState message;
  message.self_mute = state.voice.self_muted;
  message.self_deaf = state.self_deafened;
  proto::send_user_state(state, message, state.request_now());
}

void set_self_mute_deaf(ConnectionState& state, bool mute, bool deaf) {
  // Deafening implies muting: mute false with deaf true still stores self_muted as true.
  state.voice.self_muted = mute || deaf;
  state.self_deafened = deaf;
  state.voice.mute_confirm_deadline = state.request_now() + kMuteConfirmInterval;
  state.voice.mute_resends_left = kMuteResends;
  send_self_mute_state(state);
}

// Does nothing until the deadline passes. With n resends left at the start, expiries 1 to n each
// send again and expiry n + 1 gives the notice once, then disarms. An unsynced connection counts
// as unconfirmed.
std::optional<std::string> check_mute_confirmation(ConnectionState& state,
                                                   RequestClock::time_point now) {
  auto& voice = state.voice;
  if (!voice.mute_confirm_deadline || now < *voice.mute_confirm_deadline) return std::nullopt;
  const UserRecord* own = user_by_session(state.own_session, state.users);
  if (state.synced && own != nullptr && own->self_muted == voice.self_muted &&
      own->self_deafened == state.self_deafened) {
    voice.mute_confirm_deadline.reset();
    return std::nullopt;
  }
  if (voice.mute_resends_left == 0) {
    voice.mute_confirm_deadline.reset();
    return std::string(kMuteUnconfirmed);
  }
  // Counted from now, not from the old deadline, so a late tick does not cause a burst of resends.
  voice.mute_confirm_deadline = now + kMuteConfirmInterval;
  --voice.mute_resends_left;
  proto::UserState message;
  message.self_mute = voice.self_muted;
  message.self_deaf = state.self_deafened;
  proto::send_user_state(state, message, now);
  return std::nullopt;
}

}  // namespace marvek::session::connection
