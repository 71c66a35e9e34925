#pragma once

// The benchmark's generated minute: two synthetic voices, a 65-tap echo path and the echo of
// the far end through it. Deterministic in single precision, so every run is the same.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marvek::media_worker::bench {

inline constexpr std::size_t kBenchSamples = 2'880'000;  // 60 s at 48 kHz

// A voice of pitch `pitch_hz` with a 0.7 Hz vibrato, harmonics shaped by a 700 Hz formant,
// syllables at `syllable_hz` and a 0.4 s pause every 2.3 s; `samples` long.
std::vector<float> synthetic_voice(float pitch_hz, float syllable_hz, float phase,
                                   std::size_t samples = kBenchSamples);

struct EchoTap {
  std::uint32_t delay = 0;
  float gain = 0.0f;
};

// The direct tap (40 ms, 0.5) and 64 taps drawn from xorshift32 seeded 0x2545F491, spread over
// 40 to 290 ms with an envelope falling about 60 dB per 400 ms.
std::vector<EchoTap> echo_path();

// `far` through `path`, as long as `far`.
std::vector<float> echo_of(const std::vector<float>& far, const std::vector<EchoTap>& path);

struct BenchSignals {
  std::vector<float> far_end;   // 0 to 45 s
  std::vector<float> near_end;  // 30 to 60 s
  std::vector<float> echo;
};

BenchSignals bench_signals();

}  // namespace marvek::media_worker::bench
