#pragma once

// Reopening the microphone without a full audio restart: the reopen thread opens a new
// microphone stream with its echo reference on the current connection, the close thread drops
// a replaced one. Each does one job and reports to the live loop through its channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "media-worker/capture/microphone.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/host/startup.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/reference/feed.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::restart {

// What the reopen thread needs of the loop's start-up state; it comes back whole in the
// outcome, so the loop takes its connection and devices back.
struct AudioRestartJob {
  live::LoopSender sender;  // kept by the new streams' error callbacks
  std::unique_ptr<host::AudioConnection> connection;
  std::unique_ptr<host::Device> input;  // none: nothing to open
  std::unique_ptr<host::Device> output;
  std::optional<std::string> configured_output;
  std::optional<std::string> configured_input;  // the chosen microphone, when one is
  std::vector<std::unique_ptr<host::Device>> input_devices;
  bool own_echo_cancellation = false;
  host::StreamNames names;
  reference::InputFeed::Clock::time_point capture_start{};
  std::shared_ptr<const timing::AudioTiming> timing;
  std::uint64_t generation = 0;
  live::LoopSender outcome;                  // where the outcome goes
  std::shared_ptr<host::DeviceLayer> layer;  // a fresh PulseAudio connection, the echo reference
  int err_fd = 2;
};

struct RestartOutcome {
  Result<capture::CaptureStream, std::string> microphone;
  AudioRestartJob job;
  // The chosen microphone is there again while the session runs on another: nothing was
  // opened, and the loop starts audio afresh so that the start-up picks it.
  bool chosen_back = false;
};

struct AudioCloseJob {
  capture::CaptureStream stream;
  live::LoopSender sender;
  std::uint64_t tag = 0;
};

// A job from the loop's start-up state: the connection and devices move into it (the running
// playback keeps what it needs) and come back with `return_job`.
AudioRestartJob take_restart_job(host::AudioStartup& startup, live::LoopSender sender,
                                 const std::optional<std::string>& configured_input,
                                 const std::optional<std::string>& configured_output,
                                 host::StreamNames names,
                                 std::shared_ptr<const timing::AudioTiming> timing,
                                 std::uint64_t generation,
                                 std::shared_ptr<host::DeviceLayer> layer);
void return_job(host::AudioStartup& startup, AudioRestartJob job);

// Body of the reopen thread: one RestartDone message, dropped when the loop has gone.
void reopen_capture(AudioRestartJob job);

// Body of the close thread: drops the stream, then one MicrophoneClosed with the tag.
void close_capture(AudioCloseJob job);

}  // namespace marvek::media_worker::restart
