#pragma once

// The call-audio session: plays the other participants' shared audio, mixed per stream with a
// per-stream volume on a lazily opened output, and shares this machine's application audio on
// request through the capture and encoder threads.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "media-worker/call_audio/encoder.hpp"
#include "media-worker/call_audio/frames.hpp"
#include "media-worker/call_audio/pipewire/capture.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/main/error.hpp"
#include "media-worker/mixer/mixer_stream.hpp"
#include "media-worker/playback/stream.hpp"

namespace marvek::media_worker::call_audio {

inline constexpr std::size_t kMaxStreams = 16;
inline constexpr std::size_t kMaxVolumes = 256;
inline constexpr auto kOutputRetry = std::chrono::seconds(3);
inline constexpr std::string_view kShareEndedUnreported = "Audio sharing stopped";

// An open shared-audio output with the connection it was built on (which it outlives not).
struct SessionOutput {
  std::unique_ptr<host::AudioConnection> connection;
  playback::SharedOutput output;
};

// What the session reaches outside itself; the defaults are the real ones.
struct SessionDeps {
  std::function<mixer::Instant()> now;
  // Opens the shared-audio output on one backend.
  std::function<Result<SessionOutput, std::string>(host::AudioBackend)> open_output;
  std::function<void(pipewire::CaptureInputs)> capture;
  std::function<void(EncoderInputs)> encoder;
  int err_fd = 2;
};
SessionDeps system_session_deps();

// One 10 ms block of every stream in ascending id order, each pruned, mixed and scaled by its
// volume (1.0 without an entry), added into `block` (zeroed by the caller).
void mix_streams(std::map<std::uint64_t, mixer::MixerStream>& streams,
                 const std::map<std::uint64_t, float>& volumes, mixer::Instant now,
                 std::span<playback::StereoFrame, mixer::kBlockFrames> block);

class CallAudioSession {
 public:
  CallAudioSession(channel::Sender<ipc::media::CallAudioEvent> events,
                   channel::Sender<InboxMessage> inbox, SessionDeps deps);
  CallAudioSession(const CallAudioSession&) = delete;
  CallAudioSession& operator=(const CallAudioSession&) = delete;
  ~CallAudioSession();

  // Handles one inbox message; false once the input has closed and the session has shut down.
  bool handle(InboxMessage message);
  // Tops the output's queue up in 10 ms blocks, while it is open.
  void mix_pass();
  // Stops a running share and releases the event sender, so the writer can end.
  void shutdown();

  bool output_open() const noexcept { return output_.has_value(); }
  bool sharing() const noexcept { return share_.has_value(); }
  std::uint64_t generation() const noexcept { return generation_; }
  const mixer::MixerStream* stream(std::uint64_t id) const;
  std::size_t stream_count() const noexcept { return streams_.size(); }
  std::optional<float> volume(std::uint64_t id) const;

 private:
  struct Share {
    std::shared_ptr<std::atomic<bool>> running;
    std::thread encoder;
    std::thread capture;
    std::optional<pipewire::StopSender> stop;
    std::uint64_t generation = 0;
  };

  void on_command(ipc::media::CallAudioCommand command);
  void on_packet(const ipc::media::call_audio::Play& packet);
  void start_share();
  void stop_share();
  void stopped(std::string reason);
  void open_output();

  std::optional<channel::Sender<ipc::media::CallAudioEvent>> events_;
  channel::Sender<InboxMessage> inbox_;
  SessionDeps deps_;
  std::optional<Share> share_;
  std::uint64_t generation_ = 0;
  std::map<std::uint64_t, mixer::MixerStream> streams_;
  std::map<std::uint64_t, float> volumes_;
  std::optional<SessionOutput> output_;
  mixer::Instant next_output_attempt_;
};

// The session on these descriptors until its input ends: the "requests" and "events" threads,
// the inbox and the event queue around a `CallAudioSession`. An error only when one of the two
// threads cannot be started.
Result<void, MediaWorkerError> run_session(int in_fd, int out_fd, SessionDeps deps);
// The mode's entry with the real dependencies.
Result<void, MediaWorkerError> run_call_audio(int in_fd, int out_fd);

}  // namespace marvek::media_worker::call_audio
