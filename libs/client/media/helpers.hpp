#pragma once

// The media task's small rules: the push-to-talk gate, the one way a command reaches the worker
// without ever waiting, dropping a worker, compacting queued sound cues, holding the microphone
// of every transmitting server when audio fails, and one sound played through a short-lived
// worker of its own.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "client/media/worker_session.hpp"
#include "client/native/records.hpp"
#include "client/native/state.hpp"
#include "ipc/media/audio_settings.hpp"
#include "session/settings/record.hpp"

namespace marvek::client::media {

using AudioSettings = session::settings::AudioSettings;
using Instant = runtime::Clock::time_point;
using native::ClientEvent;
using native::EventSender;
using native::VoicePacket;
using native::VoiceShortcutState;

// One server taking part in voice, keyed by its server id in the route table.
struct VoiceRoute {
  std::uint64_t server_handle = 0;
  session::connection::Sender<VoicePacket> packets;
  std::uint64_t revision = 0;
  std::uint32_t bitrate = 0;
  std::uint8_t loss = 0;
  bool voice_allowed = false;
  bool mute = false;
  bool deaf = false;
  std::uint32_t slot = 0;
  // The audio failed while this server had the microphone: it stays muted until its mute state
  // changes.
  bool held = false;

  bool can_receive_microphone() const {
    return voice_allowed && bitrate >= kMinBitrate && !mute && !deaf;
  }
  static constexpr std::uint32_t kMinBitrate = 6'000;
};

// Ordered by the server ids' bytes.
using RouteTable = std::map<std::string, VoiceRoute>;

struct QueuedSound {
  std::uint8_t sound = 0;
  bool standalone = false;
  friend bool operator==(const QueuedSound&, const QueuedSound&) = default;
};

inline constexpr std::chrono::milliseconds kPushToTalkTail{100};

// Whether push-to-talk still lets voice through at `now`: always outside push-to-talk mode and
// while the key is held; never before the first release; otherwise up to the release time plus
// the release delay plus 100 ms.
bool push_to_talk_gate(const AudioSettings& audio, const VoiceShortcutState& keys, Instant now);

// Offers `command` to the worker without waiting. No worker: dropped. Closed queue: dropped.
// Full queue: the worker is dropped (its writer task becomes the retiring task), the transmit token
// advances and the restart time is now. True when the worker was dropped.
bool send_media_command(std::optional<MediaWorker>& worker,
                        std::optional<MediaWorkerTask>& retiring, std::uint64_t& token,
                        Instant& restart_at, Instant now, MediaCommand command);

// Drops the worker, if any, closing its command queue; its writer task replaces the retiring one.
void abandon_media_worker(std::optional<MediaWorker>& worker,
                          std::optional<MediaWorkerTask>& retiring);

// Keeps the first entry of each sound; when both the muted (4) and the unmuted (5) cue are
// queued, 5 stays only with `keep_unmuted` and 4 only with `keep_muted`. Order is kept.
void compact_sound_queue(std::vector<QueuedSound>& queue, bool keep_unmuted, bool keep_muted);

// When `targets_exist`: every route that can receive the microphone is held and muted, and its
// server gets client event 8, in key order, each send awaited.
boost::asio::awaitable<void> stop_transmitting(RouteTable& routes, EventSender& events,
                                               bool targets_exist);

// The worker's form of the audio settings.
ipc::media::AudioSettings media_config(const AudioSettings& audio);

inline constexpr std::uint32_t kSoundOnlyBitrate = 128'000;
inline constexpr std::uint8_t kSoundOnlyLoss = 5;
inline constexpr std::chrono::seconds kSoundWorkerLimit{5};
inline constexpr std::chrono::milliseconds kSoundFinish{1'200};

// One sound for play_sound_task; boxed, since GCC 12 may relocate a coroutine's by-value
// parameters bitwise, which breaks short strings.
struct SoundJob {
  AudioSettings audio;
  std::optional<std::string> hint;  // audio host hint
  float volume = 1.0f;
  std::uint8_t sound = 0;
};

// Plays one sound through a worker of its own while no voice session runs: configure, idle
// transmit, play; then it waits at most 5 s for a status line (1.2 s more after an information
// line, so the sound can finish) and drops the worker. Failures are not reported.
boost::asio::awaitable<void> play_sound_task(std::unique_ptr<SoundJob> job, MediaWorkerStart start,
                                             runtime::Clock* clock);

}  // namespace marvek::client::media
