/*
 * Builds the benchmark's audio in memory: two voices summed from harmonics, a list of echo taps,
 * and the far end convolved with those taps. bench_signals mutes the end of one voice and the
 * start of the other, so both can sound only from 30 to 45 s, and it derives the echo after that
 * muting. No state is shared between calls, and the random draws start from the same constant each
 * time.
 */
#include "media-worker/bench/signals.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::media_worker::bench {

namespace {

constexpr float kRate = 48'000.0f;
constexpr float kTwoPi = 6.2831855f;
constexpr std::uint32_t kSeed = 0x2545F491u;
constexpr std::size_t kFarEndEnd = 2'160'000;     // 45 s
constexpr std::size_t kNearEndStart = 1'440'000;  // 30 s

// Advances the caller's state in place. A state of zero would stay zero, so the seed must not be
// zero.
std::uint32_t xorshift32(std::uint32_t& x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The whole part of a non-negative float as an unsigned integer, saturating.
std::uint32_t saturating_u32(float value) noexcept {
  // The negated test sends NaN to 0 as well.
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<float> synthetic_voice(float pitch_hz, float syllable_hz, float phase,
                                   std::size_t samples) {
  std::vector<float> out(samples);
  float accumulator = 0.0f;
  for (std::size_t i = 0; i < samples; ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float p = (std::sin(t * 4.3982296f + phase) * 0.12f + 1.0f) * pitch_hz;
    // Summing the pitch sample by sample keeps the sine continuous while the vibrato moves it. The
    // sum counts cycles, hence the factor of 2 pi below.
    accumulator += p / kRate;
    const float a = accumulator * kTwoPi;
    float harmonics = 0.0f;
    for (int k = 1; k <= 16; ++k) {
      const auto kf = static_cast<float>(k);
      const float formant = (kf * p - 700.0f) / 500.0f;
      const float w = 1.0f / (formant * formant + 1.0f) + 0.3f / kf;
      harmonics += w * std::sin(kf * a);
    }
    const float envelope = std::max(std::sin(syllable_hz * kTwoPi * t + phase), 0.0f) * 0.08f;
    // The phase shifts the pauses too: with 0 the first runs from 0 to 0.4 s, with 1.3 from 1.0 to
    // 1.4 s.
    out[i] = std::fmod(phase + t, 2.3f) < 0.4f ? 0.0f : envelope * harmonics;
  }
  return out;
}

std::vector<EchoTap> echo_path() {
  std::vector<EchoTap> taps;
  taps.reserve(65);
  taps.push_back({1'920, 0.5f});
  std::uint32_t x = kSeed;
  constexpr float kUnit = 2.3283064e-10f;  // 2^-32
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t r1 = xorshift32(x);
    // A draw close to 2^32 rounds up to 2^32 as a float and gives 12,000, so the minimum keeps the
    // offset at 11,999 or less.
    const std::uint32_t offset =
        std::min<std::uint32_t>(saturating_u32(static_cast<float>(r1) * kUnit * 12'000.0f), 11'999);
    const std::uint32_t r2 = xorshift32(x);
    const float gain = std::exp(static_cast<float>(offset) * -6.9f / 19'200.0f) * 0.25f *
                       (static_cast<float>(r2) * kUnit * 2.0f - 1.0f);
    taps.push_back({1'920 + offset, gain});
  }
  return taps;
}

std::vector<float> echo_of(const std::vector<float>& far, const std::vector<EchoTap>& path) {
  std::vector<float> echo(far.size(), 0.0f);
  for (const EchoTap& tap : path) {
    for (std::size_t n = 0; n + tap.delay < far.size(); ++n) {
      echo[n + tap.delay] += far[n] * tap.gain;
    }
  }
  return echo;
}

BenchSignals bench_signals() {
  BenchSignals s;
  s.far_end = synthetic_voice(120.0f, 3.1f, 0.0f);
  std::fill(s.far_end.begin() + kFarEndEnd, s.far_end.end(), 0.0f);
  s.near_end = synthetic_voice(210.0f, 3.7f, 1.3f);
  std::fill(s.near_end.begin(), s.near_end.begin() + kNearEndStart, 0.0f);
  s.echo = echo_of(s.far_end, echo_path());
  return s;
}

}  // namespace marvek::media_worker::bench
