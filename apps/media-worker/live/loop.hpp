#pragma once

// The live voice session loop: one channel in, every event out. It owns the configuration, the
// audio start-up obtained from the device layer, the capture chain, the mixer, the sounds, the
// encoder and the reviews. The device layer, the event writer and the clock come in from
// outside, so that the rules run against a scripted session on a clock the test moves.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/live.hpp"
#include "media-worker/capture/microphone.hpp"
#include "media-worker/chain/capture_chain.hpp"
#include "media-worker/codec/opus.hpp"
#include "media-worker/host/startup.hpp"
#include "media-worker/live/capture_queue.hpp"
#include "media-worker/live/echo_measurement.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/live/review.hpp"
#include "media-worker/main/error.hpp"
#include "media-worker/mixer/mixer.hpp"
#include "media-worker/reference/alignment.hpp"
#include "media-worker/sounds/sounds.hpp"
#include "media-worker/timing/audio_stats.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::live {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kRetryAfterFailedStart{2};
inline constexpr std::chrono::seconds kRetryAfterStreamFailure{1};
inline constexpr std::chrono::milliseconds kRunningWait{4};
inline constexpr std::chrono::seconds kReviewInterval{2};
inline constexpr std::uint32_t kFarEndHoldBlocks = 30;
inline constexpr float kFarEndLevelDb = -50.0F;

// What the loop asks of the device layer, each replaceable.
struct LoopDevices {
  // Connects the audio host and starts the streams (capture wanted, settings, preferred
  // backend, stream names, attempt number).
  std::function<Result<host::AudioStartup, std::string>(
      LoopSender, bool, const ipc::media::AudioSettings&, const std::optional<std::string>&,
      host::StreamNames, std::uint64_t)>
      connect;
  // Moves the microphone's configuration out of the start-up and opens the microphone off the
  // loop thread (settings, stream names, attempt); the result comes back as RestartDone.
  std::function<void(host::AudioStartup&, LoopSender, const ipc::media::AudioSettings&,
                     host::StreamNames, std::uint64_t)>
      reopen;
  // Closes a microphone off the loop thread, then MicrophoneClosed with the token.
  std::function<void(capture::CaptureStream, LoopSender, std::uint64_t)> close;
  chain::StageFactory* stages = nullptr;  // outlives the loop
};

// The running system's device layer, microphone threads and processing stages.
LoopDevices system_devices(std::shared_ptr<const timing::AudioTiming> timing);

// The encoder of the outgoing voice; the session's is Opus.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // One 960-sample frame into at most `out.size()` bytes; the packet's length.
  virtual Result<std::size_t, std::string> encode(std::span<const float> pcm,
                                                  std::span<std::uint8_t> out) = 0;
  virtual void set_bitrate(std::int32_t bitrate) = 0;
  virtual void set_packet_loss(std::int32_t percent) = 0;
  virtual void reset() = 0;
};

std::unique_ptr<FrameEncoder> opus_frame_encoder(codec::OpusEncoder encoder);

// The payload limit of a frame at `bitrate`: its nominal size, at most 960 bytes.
constexpr std::size_t payload_limit(std::uint32_t bitrate) {
  return std::min<std::size_t>(bitrate / 400, 960);
}

using EventSink = std::function<Result<void, ipc::WorkerFrameError>(const ipc::media::MediaEvent&)>;

// How a session ends: by returning, or (`ExitNow`) by leaving the process at once with
// status 0, without closing the audio streams.
enum class LoopEnd : std::uint8_t { Return, ExitNow };

// "Audio reconnecting: " and so on are chosen by the rules below; see `status_text` for the
// ready ones.
class LiveLoop {
 public:
  LiveLoop(LoopSender self, EventSink events, LoopDevices devices,
           std::unique_ptr<FrameEncoder> encoder, std::shared_ptr<const timing::AudioTiming> timing,
           std::function<Instant()> clock, int err_fd);
  LiveLoop(const LiveLoop&) = delete;
  LiveLoop& operator=(const LiveLoop&) = delete;

  // The start of an iteration: the audio start when it is due, then how long to wait for a
  // message (none: without limit).
  Result<std::optional<std::chrono::nanoseconds>, MediaWorkerError> prepare();
  // The rest of it: the message (if one came), then the audio work. A value ends the session.
  Result<std::optional<LoopEnd>, MediaWorkerError> handle(std::optional<LoopMessage> message);

  // For tests.
  const host::AudioStartup* session() const noexcept { return session_ ? &*session_ : nullptr; }
  bool microphone_off() const noexcept { return microphone_off_; }
  bool deafened() const noexcept { return deafened_; }
  const mixer::Mixer& mixer() const noexcept { return mixer_; }
  std::uint32_t far_end_hold() const noexcept { return far_end_hold_; }
  const chain::CaptureChain* chain() const noexcept { return chain_ ? &*chain_ : nullptr; }
  std::uint64_t connect_attempt() const noexcept { return connect_attempt_; }
  const CaptureQueue& capture_queue() const noexcept { return queue_; }
  std::uint64_t late_packets() const noexcept { return late_packets_; }

 private:
  using Status = Result<void, MediaWorkerError>;
  using Flow = Result<std::optional<LoopEnd>, MediaWorkerError>;

  Status send(ipc::media::MediaEvent event);
  Status send_status(bool ready, std::string text);
  Status start_audio();
  // Installs a new microphone: chain built or reconfigured, Devices, then the status.
  Status install_microphone(capture::CaptureStream microphone);
  Status send_devices();
  Status send_ready_status();
  ipc::media::AudioSettings chain_settings() const;
  Status prepare_chain();

  Flow apply(ipc::media::MediaCommand command);
  Status transmit(const ipc::media::command::Transmit& command);
  Flow configure(ipc::media::command::Configure command);
  Flow audio_test(const ipc::media::command::AudioTest& command);
  Status stream_failed(const loop_message::StreamFailed& message);
  Status microphone_opened(loop_message::RestartDone done);
  // Drops the session; the next iteration starts audio again, on the chosen devices.
  Status start_afresh();
  Flow shut_down();

  Status audio_work();
  void produce_playback();
  Status review();
  void clear_capture_queues();
  Status send_terminator(std::uint64_t token);
  Status process_capture();
  Status send_due_frame();
  void forget_microphone_state();
  // The recording of the microphone, else the own playback when it stands in; none without.
  reference::ReferenceAligner* active_aligner();
  host::StreamNames stream_names() const;

  LoopSender self_;
  EventSink events_;
  LoopDevices devices_;
  std::unique_ptr<FrameEncoder> encoder_;
  std::shared_ptr<const timing::AudioTiming> timing_;
  std::function<Instant()> clock_;
  int err_fd_;

  ipc::media::AudioSettings settings_;
  std::optional<std::string> backend_;
  std::uint32_t bitrate_ = 128'000;
  bool audio_wanted_ = false;
  bool deafened_ = false;
  bool microphone_off_ = true;
  bool test_mode_ = false;
  bool monitor_ = false;
  bool ptt_pressed_ = false;
  std::uint64_t token_ = 0;
  bool packets_open_ = false;
  std::uint64_t frame_number_ = 0;

  std::optional<host::AudioStartup> session_;
  std::optional<chain::CaptureChain> chain_;
  Instant next_connect_;
  std::uint64_t connect_attempt_ = 0;
  std::uint64_t session_attempt_ = 0;  // the attempt that started the session
  // A chosen device the session stands in for is back; acted on once the session's connection
  // is home and the user hears again.
  bool chosen_back_ = false;

  mixer::Mixer mixer_;
  Instant last_remove_idle_;
  sounds::SoundBank bank_;
  sounds::SoundPlayer sounds_;
  std::deque<float> monitor_queue_;

  EchoTest echo_test_;
  VoiceReview voice_review_;
  ReviewCounters counters_;
  Instant last_review_;
  bool first_review_ = true;
  std::uint32_t far_end_hold_ = 0;
  timing::AudioStats stats_;
  Instant last_stats_line_;
  std::optional<std::int64_t> newest_capture_ns_;

  // The transmit side.
  CaptureQueue queue_;
  std::optional<reference::MarkerReader> capture_markers_;
  std::optional<reference::ReferenceAligner> aligner_;  // a separate speaker recording
  // The session's own playback as echo reference: lives with the session's playback, across
  // microphone installs, and is used while the microphone has no recording of its own.
  std::optional<reference::ReferenceAligner> playback_aligner_;
  std::uint64_t capture_position_ = 0;
  std::optional<std::uint64_t> previous_position_;
  std::optional<std::int64_t> previous_time_ns_;
  std::uint64_t processed_blocks_ = 0;
  std::uint64_t late_packets_ = 0;
  void write_stats_line();
  bool first_processed_ = false;
  bool first_open_gate_ = false;
  bool first_packet_ = false;
};

// The loop on a channel: waits as `prepare` says, hands every message to `handle`; a closed
// channel ends it as Stop does.
Result<LoopEnd, MediaWorkerError> run_loop(LiveLoop& loop, LoopReceiver& messages);

}  // namespace marvek::media_worker::live
