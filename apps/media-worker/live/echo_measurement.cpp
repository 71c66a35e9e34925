/*
 * Plays a repeatable speech-like sound, averages the microphone's power before and during it, and
 * turns the averages into an echo level and an echo reduction. EchoTest counts playback and
 * capture blocks separately from start(): render mixes in the sound and sums its power, capture
 * gathers the baseline and test sums, and echo_result runs once both counts are complete. Counters
 * and sums are plain shared fields, so render and capture must not overlap.
 */
#include "media-worker/live/echo_measurement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace marvek::media_worker::live {

namespace {

constexpr double kRate = 48'000.0;
constexpr std::array<std::array<double, 2>, 5> kVowels = {
    {{730, 1090}, {530, 1840}, {270, 2290}, {570, 840}, {300, 870}}};

// Unsigned arithmetic wraps modulo 2^32, which keeps the sequence identical on every run.
std::uint32_t step(std::uint32_t x) noexcept { return x * 1'664'525U + 1'013'904'223U; }
// Dropping the low 8 bits leaves 24, so dividing by 2^24 gives a value from 0 up to but never
// reaching 1.
double uniform(std::uint32_t x) noexcept { return static_cast<double>(x >> 8) / 16'777'216.0; }

double mean_square(std::span<const float> block) noexcept {
  double sum = 0.0;
  for (const float x : block) sum += static_cast<double>(x) * x;
  return block.empty() ? 0.0 : sum / static_cast<double>(block.size());
}

// Sine-squared ramp: 0 at x = 0, 0.5 at 12,000 and 1 at 24,000 samples, which is half a second.
double fade(double x) noexcept {
  const double s = std::sin(x * (std::numbers::pi / 2.0) / 24'000.0);
  return s * s;
}

// Holds at the maximum, since a count that wrapped to 0 would enter the measuring windows again.
void saturating_increment(std::uint32_t& n) noexcept {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

}  // namespace

// Alternates syllables of 0.12 to 0.37 s with pauses of 0.04 to 0.2 s, beginning with a syllable
// because syllable_ starts false. The last number drawn is stored in state_, so the next segment
// continues the sequence.
void EchoTestSignal::next_segment() noexcept {
  const std::uint32_t x0 = step(state_);
  if (syllable_) {
    syllable_ = false;
    length_ = static_cast<std::uint32_t>(kRate * (0.04 + 0.16 * uniform(x0)));
    state_ = x0;
  } else {
    const std::uint32_t x1 = step(x0);
    const std::uint32_t x2 = step(x1);
    const std::uint32_t x3 = step(x2);
    const std::uint32_t x4 = step(x3);
    syllable_ = true;
    length_ = static_cast<std::uint32_t>(kRate * (0.12 + 0.25 * uniform(x0)));
    start_pitch_ = 110.0 + 130.0 * uniform(x1);
    const auto vowel = std::min<std::size_t>(static_cast<std::size_t>(5.0 * uniform(x2)), 4);
    f1_ = kVowels[vowel][0];
    f2_ = kVowels[vowel][1];
    end_pitch_ = start_pitch_ * (0.8 + 0.4 * uniform(x3));
    stressed_ = uniform(x4) < 0.4;
    state_ = x4;
  }
  left_ = length_;
}

float EchoTestSignal::next() noexcept {
  if (index_ >= kSamples) return 0.0F;
  const std::uint32_t i = index_++;
  while (left_ == 0) next_segment();
  double sample = 0.0;
  if (syllable_) {
    // p runs from 0 to just below 1 over the syllable, so sin(pi * p) is not negative and its
    // square root below is defined.
    const double p = 1.0 - static_cast<double>(left_) / static_cast<double>(length_);
    const double f = start_pitch_ + p * (end_pitch_ - start_pitch_);
    // Accumulating the phase avoids jumps while the pitch glides. Wrapping by whole turns changes
    // nothing audible, because each harmonic multiplies the phase by an integer.
    phase_ = std::fmod(phase_ + 2.0 * std::numbers::pi * f / kRate, 2.0 * std::numbers::pi);
    double harmonics = 0.0;
    for (int h = 1; h <= 28; ++h) {
      const double hf = h * f;
      const double a = (hf - f1_) / 160.0;
      const double b = (hf - f2_) / 260.0;
      const double c = (hf - 2700.0) / 450.0;
      harmonics += std::sin(h * phase_) *
                   (0.25 + std::exp(-a * a) + 0.7 * std::exp(-b * b) + 0.3 * std::exp(-c * c)) /
                   std::sqrt(static_cast<double>(h));
    }
    state_ = step(state_);
    double noise = (uniform(state_) - 0.5) * (stressed_ ? 1.2 : 0.3);
    // The noise is strongest in the first 30% of a syllable, then drops to 0.3 of its strength.
    if (p >= 0.3) noise *= 0.3;
    sample = std::sqrt(std::sin(std::numbers::pi * p)) * (0.17 * harmonics + noise);
  }
  --left_;
  const double magnitude = std::abs(sample);
  // Soft limit: magnitudes above 0.4 are squeezed towards 0.5, so 0.6 becomes 0.4 + 0.1 * tanh(2),
  // about 0.496.
  if (magnitude > 0.4)
    sample = std::copysign(0.4 + 0.1 * std::tanh((magnitude - 0.4) / 0.1), sample);
  if (i < 24'000) sample *= fade(i);
  if (i >= 288'000) sample *= fade(std::max<double>(static_cast<double>(kSamples) - i, 0.0));
  return static_cast<float>(sample);
}

ipc::media::event::EchoResult echo_result(const EchoTestSums& s) {
  const auto mean = [](double sum, std::uint32_t blocks) {
    return blocks == 0 ? 0.0 : sum / static_cast<double>(blocks);
  };
  const double raw_test = mean(s.test_raw, s.test_blocks);
  const double raw_base = mean(s.baseline_raw, s.baseline_blocks);
  const bool baseline = s.baseline_blocks > 0;
  // With a baseline of 1e-6, a test mean of 1.5e-6 is not heard because it is less than double.
  const bool heard =
      baseline ? raw_test > 2.0 * raw_base && raw_test - raw_base > 1e-9 : raw_test > 1e-9;
  ipc::media::event::EchoResult result;
  result.speech_fraction = static_cast<float>(static_cast<double>(s.test_transmitting) /
                                              std::max<std::uint32_t>(s.test_blocks, 1));
  // Without an audible echo both decibel fields stay unset, but the speech fraction is still
  // reported.
  if (!heard) return result;
  const double echo = baseline ? raw_test - raw_base : raw_test;
  // The floor keeps the division and logarithm finite when processing leaves less than the
  // baseline. An echo of 0.001 with a residual of 0.00001 is a ratio of 100, or 20 dB.
  const double residual = std::max(
      mean(s.test_processed, s.test_blocks) - mean(s.baseline_processed, s.baseline_blocks), 1e-12);
  const double reference =
      s.reference_blocks == 0 ? 1e-12 : std::max(mean(s.reference, s.reference_blocks), 1e-12);
  result.echo_level_db = static_cast<float>(10.0 * std::log10(std::max(echo / reference, 1e-12)));
  result.echo_reduction_db = static_cast<float>(
      std::clamp(10.0 * std::log10(std::max(echo / residual, 1e-12)), 0.0, 60.0));
  return result;
}

void EchoTest::start() {
  running_ = true;
  signal_ = {};
  rendered_ = 0;
  captured_ = 0;
  sums_ = {};
}

void EchoTest::render(std::span<double, kEchoTestBlock> block) noexcept {
  if (!running_) return;
  const std::uint32_t r = rendered_;
  saturating_increment(rendered_);
  // Blocks 60 to 709 are 650 blocks of 480 samples, exactly the signal's 312,000.
  if (r < 60 || r >= 710) return;
  double sum = 0.0;
  for (double& out : block) {
    const float x = signal_.next();
    out += x;
    sum += static_cast<double>(x) * x;
  }
  // These 365 block numbers match the test window in capture, so both means cover the same stretch
  // of the test.
  if (r >= 310 && r <= 674) {
    sums_.reference += sum / static_cast<double>(kEchoTestBlock);
    ++sums_.reference_blocks;
  }
}

std::optional<ipc::media::event::EchoResult> EchoTest::capture(std::span<const float> raw,
                                                               std::span<const float> processed,
                                                               bool transmitting) noexcept {
  if (!running_) return std::nullopt;
  const std::uint32_t c = captured_;
  saturating_increment(captured_);
  // The 50 baseline blocks end just before block 60, where render starts the sound.
  if (c >= 10 && c <= 59) {
    sums_.baseline_raw += mean_square(raw);
    sums_.baseline_processed += mean_square(processed);
    ++sums_.baseline_blocks;
  } else if (c >= 310 && c <= 674) {
    sums_.test_raw += mean_square(raw);
    sums_.test_processed += mean_square(processed);
    ++sums_.test_blocks;
    if (transmitting) ++sums_.test_transmitting;
  }
  // Waits for the slower side; extra blocks on the faster one fall outside the windows and add
  // nothing to the sums.
  if (captured_ >= kEchoTestBlocks && rendered_ >= kEchoTestBlocks) {
    running_ = false;
    return echo_result(sums_);
  }
  return std::nullopt;
}

}  // namespace marvek::media_worker::live
