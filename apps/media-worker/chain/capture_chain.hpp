#pragma once

// The capture processing chain: each 10 ms microphone block has its echo removed against the
// played reference, gets a speech probability, is optionally denoised, then levelled by the
// adaptive gain or soft-clipped, measured, and given the transmit decision of the configured
// mode. Everything a block needs lives in the chain, so a block allocates nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "ipc/media/audio_settings.hpp"
#include "media-worker/chain/stages.hpp"

namespace marvek::media_worker::chain {

struct BlockResult {
  float level_db = -100.0f;  // dBFS of the processed block, floor -100
  float speech_probability = 0.0f;
  bool transmitting = false;
};

struct SpeechThresholds {
  float on = 0.4f;
  float off = 0.2f;
};

// The voice-activity thresholds of a sensitivity: 0.9 at 0 through 0.4 at 0.5 to 0.1 at 1,
// NaN read as 0.5; off is half of on, at least 0.05.
SpeechThresholds speech_thresholds(float vad_sensitivity) noexcept;

// The soft clipper of the path without automatic gain: magnitudes up to 0.85 pass, larger ones
// bend towards 1 and never pass it.
float soft_clip(float sample) noexcept;

class CaptureChain {
 public:
  // `reference_channels` 0 is taken as 1 and above 2 as 2. `stages` must outlive the chain: it
  // also makes the gain stage when a new configuration turns automatic gain on.
  static Result<CaptureChain, std::string> create(const ipc::media::AudioSettings& settings,
                                                  bool echo_active,
                                                  std::uint32_t reference_channels,
                                                  StageFactory& stages);

  // Applies a new configuration to the same echo situation. The counters, the previous
  // decision and the echo, speech and denoising stages keep their state. When turning automatic
  // gain on fails to make the gain stage, the chain runs on without it (soft clipping) and the
  // error is returned; every other change has been applied.
  Result<void, std::string> reconfigure(const ipc::media::AudioSettings& settings);

  // One block of 480 reference frames interleaved with `reference_channels()` channels.
  void analyze_reference(std::span<const float> interleaved);

  // Processes the 480 samples in place.
  BlockResult process_block(std::span<float> block, bool ptt_pressed, bool echo_risk);

  EchoStatistics echo_statistics() { return echo_->statistics(); }

  bool echo_active() const noexcept { return echo_active_; }
  std::uint32_t reference_channels() const noexcept { return reference_channels_; }
  bool has_gain_stage() const noexcept { return gain_ != nullptr; }
  SpeechThresholds thresholds() const noexcept { return thresholds_; }
  std::uint32_t ptt_hold_blocks() const noexcept { return ptt_hold_blocks_; }
  std::uint32_t vad_hangover() const noexcept { return vad_hangover_; }
  std::uint32_t ptt_hold() const noexcept { return ptt_hold_; }
  bool transmitting() const noexcept { return transmitting_; }
  float smoothed_gain() const noexcept { return smoothed_gain_; }
  float frozen_gain() const noexcept { return frozen_gain_; }

  // Written by the live loop before every block.
  bool far_end_active = false;
  bool gain_frozen = false;

 private:
  CaptureChain(StageFactory& stages, bool echo_active, std::uint32_t reference_channels);
  void apply(const ipc::media::AudioSettings& settings);
  void gain_or_clip(std::span<float> block, bool strong_echo);
  bool decide(float level_db, float speech_probability, bool ptt_pressed, bool echo_risk);

  StageFactory* stages_;
  std::unique_ptr<EchoStage> echo_;
  std::unique_ptr<GainStage> gain_;
  std::unique_ptr<SpeechEstimator> speech_;
  std::unique_ptr<Denoiser> denoiser_;
  bool echo_active_;
  std::uint32_t reference_channels_;
  bool noise_suppression_ = true;
  SpeechThresholds thresholds_;
  ipc::media::TransmitMode mode_ = ipc::media::TransmitMode::VoiceActivity;
  std::uint32_t ptt_hold_blocks_ = 0;
  std::uint32_t vad_hangover_ = 0;
  std::uint32_t ptt_hold_ = 0;
  bool transmitting_ = false;
  float smoothed_gain_ = 1.0f;
  float frozen_gain_ = 1.0f;

  std::array<float, kBlockSamples> input_{};
  std::array<float, kBlockSamples> scaled_{};
  std::array<float, kBlockSamples> stage_out_{};
  std::array<std::array<float, kBlockSamples>, 2> render_{};
};

}  // namespace marvek::media_worker::chain
