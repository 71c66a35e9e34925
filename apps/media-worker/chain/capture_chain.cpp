/*
 * Turns one microphone block at a time into cleaned, levelled audio and a decision whether to
 * transmit it. The block runs through echo removal, speech estimation, denoising and gain or
 * clipping in place, and its final level and speech probability feed the decision. Counters, the
 * previous decision and the learnt gain carry over from block to block, so blocks must arrive in
 * order. The scratch buffers are members reused between steps, so one chain cannot process two
 * blocks at once.
 */
#include "media-worker/chain/capture_chain.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marvek::media_worker::chain {

namespace {

constexpr float kClipKnee = 0.85f;
// The single-precision value of 1 - 0.85, so that the clipper's ceiling is exactly 1.
constexpr float kClipRange = 1.0f - kClipKnee;
constexpr std::uint32_t kVadHangoverBlocks = 30;
constexpr float kEchoRiskRaise = 0.3f;
constexpr float kEchoRiskCeiling = 0.95f;
constexpr float kStartLevelDb = -60.0f;
constexpr float kGainSmoothing = 0.02f;
constexpr float kSilentRms = 0.00001f;

float energy(std::span<const float> block) noexcept {
  float sum = 0.0f;
  for (const float x : block) sum += x * x;
  return sum;
}

// Divides by the full block length whatever the span holds, so it is right only for spans of
// kBlockSamples.
float rms(std::span<const float> block) noexcept {
  return std::sqrt(energy(block) / static_cast<float>(kBlockSamples));
}

}  // namespace

SpeechThresholds speech_thresholds(float vad_sensitivity) noexcept {
  float on = 0.4f;
  // NaN has to be caught first: std::max would hand it on, every comparison below would be false,
  // and the last branch would return NaN thresholds.
  if (!std::isnan(vad_sensitivity)) {
    const float s = std::max(vad_sensitivity, 0.0f);
    if (s > 1.0f) {
      on = 0.1f;
    } else if (s <= 0.5f) {
      on = 0.9f + (0.4f - 0.9f) * 2.0f * s;
    } else {
      on = 0.4f + (0.1f - 0.4f) * 2.0f * (s - 0.5f);
    }
  }
  return {on, std::max(0.5f * on, 0.05f)};
}

float soft_clip(float sample) noexcept {
  const float magnitude = std::fabs(sample);
  if (!(magnitude > kClipKnee)) return sample;
  // The curve leaves the knee with slope 1, so there is no corner. For 1.0 it gives 0.85 + 0.15 *
  // tanh(1), about 0.9642.
  const float bent = kClipKnee + kClipRange * std::tanh((magnitude - kClipKnee) / kClipRange);
  return std::copysign(bent, sample);
}

CaptureChain::CaptureChain(StageFactory& stages, bool echo_active, std::uint32_t reference_channels)
    : stages_(&stages),
      echo_active_(echo_active),
      reference_channels_(std::clamp<std::uint32_t>(reference_channels, 1, 2)) {}

Result<CaptureChain, std::string> CaptureChain::create(const ipc::media::AudioSettings& settings,
                                                       bool echo_active,
                                                       std::uint32_t reference_channels,
                                                       StageFactory& stages) {
  CaptureChain chain(stages, echo_active, reference_channels);
  // The stage is given the clamped channel count, the same one analyze_reference uses to split its
  // input.
  chain.echo_ = MARVEK_TRY(stages.echo_stage(chain.echo_active_, chain.reference_channels_));
  if (settings.automatic_gain) chain.gain_ = MARVEK_TRY(stages.gain_stage());
  chain.speech_ = MARVEK_TRY(stages.speech_estimator());
  chain.denoiser_ = MARVEK_TRY(stages.denoiser());
  chain.apply(settings);
  return chain;
}

void CaptureChain::apply(const ipc::media::AudioSettings& settings) {
  noise_suppression_ = settings.noise_suppression;
  thresholds_ = speech_thresholds(settings.vad_sensitivity);
  mode_ = settings.transmit;
  // Whole 10 ms blocks, rounded down: 155 ms holds for 15 blocks.
  ptt_hold_blocks_ = settings.ptt_release_ms / 10;
}

Result<void, std::string> CaptureChain::reconfigure(const ipc::media::AudioSettings& settings) {
  apply(settings);
  // Compares with the stage that exists, not with the previous setting, so after a failed creation
  // the next call with gain on tries again.
  if (settings.automatic_gain == has_gain_stage()) return {};
  smoothed_gain_ = 1.0f;
  gain_frozen = false;
  if (!settings.automatic_gain) {
    gain_.reset();
    return {};
  }
  gain_ = MARVEK_TRY(stages_->gain_stage());
  return {};
}

void CaptureChain::analyze_reference(std::span<const float> interleaved) {
  const std::size_t channels = reference_channels_;
  if (interleaved.size() != kBlockSamples * channels) return;
  for (std::size_t frame = 0; frame < kBlockSamples; ++frame) {
    for (std::size_t c = 0; c < channels; ++c)
      render_[c][frame] = interleaved[frame * channels + c];
  }
  const std::array<const float*, 2> planes = {render_[0].data(), render_[1].data()};
  echo_->analyze_render(std::span<const float* const>(planes.data(), channels));
}

BlockResult CaptureChain::process_block(std::span<float> block, bool ptt_pressed, bool echo_risk) {
  BlockResult result;
  // A block of the wrong size stays untouched, and no counter or decision changes.
  if (block.size() != kBlockSamples) return result;

  std::copy(block.begin(), block.end(), input_.begin());
  const float energy_in = energy(input_);

  if (echo_->process(input_, stage_out_))
    std::copy(stage_out_.begin(), stage_out_.end(), block.begin());

  bool strong_echo = false;
  if (far_end_active) {
    constexpr auto n = static_cast<float>(kBlockSamples);
    // Strong echo means the echo stage removed more than half of the RMS level: 0.01 in and 0.0025
    // out qualifies, 0.006 out does not.
    strong_echo = std::sqrt(energy_in / n) * 0.5f > std::sqrt(energy(block) / n);
  }

  for (std::size_t i = 0; i < kBlockSamples; ++i) scaled_[i] = block[i] * 32768.0f;
  const float p1 = speech_->speech_probability(scaled_);
  // Runs even with noise suppression off, because its speech probability is still needed; only its
  // audio is then dropped.
  const float p2 = denoiser_->denoise(scaled_, stage_out_);
  // Both must be checked, since std::min(p1, p2) returns p1 when p2 is NaN.
  result.speech_probability = std::isfinite(p1) && std::isfinite(p2) ? std::min(p1, p2) : 0.0f;
  if (noise_suppression_) {
    for (std::size_t i = 0; i < kBlockSamples; ++i) block[i] = stage_out_[i] * (1.0f / 32768.0f);
  }

  gain_or_clip(block, strong_echo);

  float sum = 0.0f;
  for (float& x : block) {
    // Must come before the clamp, which would let NaN through and spoil the sum.
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    sum += x * x;
  }
  const float mean_square = sum / static_cast<float>(kBlockSamples);
  result.level_db = std::max(10.0f * std::log10(std::max(mean_square, 1e-12f)), -100.0f);

  result.transmitting = decide(result.level_db, result.speech_probability, ptt_pressed, echo_risk);
  return result;
}

void CaptureChain::gain_or_clip(std::span<float> block, bool strong_echo) {
  if (!gain_) {
    for (float& x : block) x = soft_clip(x);
    return;
  }
  // stage_out_ is free again here, as the denoised audio has already been copied or dropped. It
  // now keeps the block as it was before the gain.
  std::copy(block.begin(), block.end(), stage_out_.begin());
  if (!gain_->process(block)) {
    std::copy(stage_out_.begin(), stage_out_.end(), block.begin());
    return;
  }
  const float before = rms(stage_out_);
  if (!(before > kSilentRms)) return;
  const float ratio = rms(block) / before;
  if (strong_echo) {
    // The ceiling is captured on the first strong-echo block and kept until gain_frozen is cleared
    // from outside or by reconfigure.
    if (!gain_frozen) {
      gain_frozen = true;
      frozen_gain_ = smoothed_gain_;
    }
    if (ratio > frozen_gain_) {
      const float scale = frozen_gain_ / ratio;
      for (float& x : block) x *= scale;
    }
  } else if (std::isfinite(ratio)) {
    // Each block moves the average 2% of the way: from 1.0, a ratio of 2 gives 1.02.
    smoothed_gain_ += (ratio - smoothed_gain_) * kGainSmoothing;
  }
}

bool CaptureChain::decide(float level_db, float speech_probability, bool ptt_pressed,
                          bool echo_risk) {
  bool on = false;
  switch (mode_) {
    case ipc::media::TransmitMode::VoiceActivity: {
      float threshold = transmitting_ ? thresholds_.off : thresholds_.on;
      // The cap keeps a start possible: 0.9 raised by 0.3 would be 1.2, which no probability
      // reaches.
      if (echo_risk) threshold = std::min(threshold + kEchoRiskRaise, kEchoRiskCeiling);
      if (level_db > kStartLevelDb && speech_probability >= threshold) {
        vad_hangover_ = kVadHangoverBlocks;
        on = true;
      } else if (vad_hangover_ > 0) {
        --vad_hangover_;
        on = true;
      }
      break;
    }
    case ipc::media::TransmitMode::PushToTalk:
      if (ptt_pressed) {
        // The hold is refilled on every pressed block, so a changed release delay takes effect at
        // the next press, not during a running hold.
        ptt_hold_ = ptt_hold_blocks_;
        on = true;
      } else if (ptt_hold_ > 0) {
        --ptt_hold_;
        on = true;
      }
      break;
    case ipc::media::TransmitMode::Continuous:
      on = true;
      break;
  }
  transmitting_ = on;
  return on;
}

}  // namespace marvek::media_worker::chain
