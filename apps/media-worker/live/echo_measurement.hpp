#pragma once

// The echo test of the settings window: a speech-like test sound goes out through the
// speakers while the microphone listens; comparing what the microphone picked up during the
// sound with a quiet baseline before it tells whether the speakers are heard, and how much of
// that echo the processing removes.

#include <cstdint>
#include <optional>
#include <span>

#include "ipc/media/live.hpp"

namespace marvek::media_worker::live {

inline constexpr std::size_t kEchoTestBlock = 480;
inline constexpr std::uint32_t kEchoTestBlocks = 725;  // 7.25 s on each side

// The test sound, 312,000 samples, one after the other from its start.
class EchoTestSignal {
 public:
  static constexpr std::uint32_t kSamples = 312'000;
  float next() noexcept;

 private:
  void next_segment() noexcept;

  std::uint32_t state_ = 0x12345678U;
  std::uint32_t index_ = 0;
  std::uint32_t left_ = 0;
  std::uint32_t length_ = 0;
  bool syllable_ = false;
  double start_pitch_ = 0.0;
  double end_pitch_ = 0.0;
  double f1_ = 0.0;
  double f2_ = 0.0;
  bool stressed_ = false;
  double phase_ = 0.0;
};

// What the test gathered.
struct EchoTestSums {
  double reference = 0.0;  // played test sound
  std::uint32_t reference_blocks = 0;
  double baseline_raw = 0.0;
  double baseline_processed = 0.0;
  std::uint32_t baseline_blocks = 0;
  double test_raw = 0.0;
  double test_processed = 0.0;
  std::uint32_t test_blocks = 0;
  std::uint32_t test_transmitting = 0;
};

ipc::media::event::EchoResult echo_result(const EchoTestSums& sums);

class EchoTest {
 public:
  // Starts, or starts again.
  void start();
  bool running() const noexcept { return running_; }

  // One playback block: the test sound is added to the loop's mono block.
  void render(std::span<double, kEchoTestBlock> block) noexcept;

  // One processed capture block; the result once both sides have seen the whole test.
  std::optional<ipc::media::event::EchoResult> capture(std::span<const float> raw,
                                                       std::span<const float> processed,
                                                       bool transmitting) noexcept;

  const EchoTestSums& sums() const noexcept { return sums_; }

 private:
  bool running_ = false;
  EchoTestSignal signal_;
  std::uint32_t rendered_ = 0;
  std::uint32_t captured_ = 0;
  EchoTestSums sums_;
};

}  // namespace marvek::media_worker::live
