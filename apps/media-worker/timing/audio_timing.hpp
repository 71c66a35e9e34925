#pragma once

// The audio timing trace: one line per start-up stage on standard error, "audio-timing
// stage=NAME elapsed_us=N", written only when MARVEK_AUDIO_TIMING is exactly "1". One handle per
// process, shared with the audio callbacks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace marvek::media_worker::timing {

class AudioTiming {
 public:
  using Clock = std::chrono::steady_clock;

  AudioTiming(bool enabled, int err_fd, Clock::time_point start = marvek::clock::steady_now())
      : enabled_(enabled),
        err_fd_(err_fd),
        start_(start),
        first_capture_(std::make_shared<FirstCapture>()) {}

  // Reads MARVEK_AUDIO_TIMING once; the lines go to descriptor 2.
  static AudioTiming from_environment();
  // Whether a value of the variable switches the trace on: exactly "1".
  static bool enabled_by(const char* value);

  bool enabled() const noexcept { return enabled_; }
  // Whole microseconds since the start; 0 when the clock reads earlier.
  std::uint64_t elapsed_us(Clock::time_point now = marvek::clock::steady_now()) const;
  // Writes the stage's line when enabled; a failed write is ignored.
  void stage(std::string_view name) const;

  static std::string line(std::string_view name, std::uint64_t elapsed_us);

  // Called by the microphone callback; only its first call is kept. Lock-free.
  void record_first_capture(Clock::time_point now = marvek::clock::steady_now()) const noexcept;
  std::optional<std::uint64_t> first_capture_us() const noexcept;
  // Writes "first_capture_callback" with the recorded time, once per process, once there is one.
  void stage_first_capture() const;

 private:
  struct FirstCapture {
    static constexpr std::uint64_t kUnset = UINT64_MAX;
    std::atomic<std::uint64_t> elapsed_us{kUnset};
    std::atomic<bool> written{false};
  };

  bool enabled_;
  int err_fd_;
  Clock::time_point start_;
  std::shared_ptr<FirstCapture> first_capture_;
};

}  // namespace marvek::media_worker::timing
