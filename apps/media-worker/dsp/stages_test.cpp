// The system's stages on their real libraries (WebRTC audio processing 0.3, the Speex
// preprocessor) and our own gain and residual-echo rules, measured where it matters with
// libebur128 as an independent loudness meter.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "media-worker/bench/signals.hpp"
#include "media-worker/chain/capture_chain.hpp"
#include "media-worker/dsp/adaptive_gain.hpp"
#include "media-worker/dsp/residual_echo.hpp"
#include "media-worker/dsp/speex_denoiser.hpp"
#include "media-worker/dsp/system_stages.hpp"
#include "media-worker/dsp/voice_detector.hpp"
#include "media-worker/dsp/webrtc_echo.hpp"

namespace marvek::media_worker::dsp {
namespace {

using chain::kBlockSamples;

// Integrated EBU R 128 loudness of 48 kHz mono samples, in LUFS.
double loudness(std::span<const float> samples) {
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
      ebur128_init(1, 48'000, EBUR128_MODE_I), [](ebur128_state* s) { ebur128_destroy(&s); });
  EXPECT_EQ(ebur128_add_frames_float(st.get(), samples.data(), samples.size()), EBUR128_SUCCESS);
  double out = 0.0;
  EXPECT_EQ(ebur128_loudness_global(st.get(), &out), EBUR128_SUCCESS);
  return out;
}

double energy(std::span<const float> samples) {
  double sum = 0.0;
  for (const float x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

std::vector<float> white_noise(std::size_t n, float rms, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0f, rms);
  std::vector<float> out(n);
  for (float& x : out) x = dist(gen);
  return out;
}

std::span<const float> block_of(const std::vector<float>& s, std::size_t b) {
  return std::span<const float>(s).subspan(b * kBlockSamples, kBlockSamples);
}

TEST(WebrtcEchoStage, CancelsTheEchoOfTheBenchPath) {
  constexpr std::size_t kBlocks = 1'500;  // 15 s
  const auto far = bench::synthetic_voice(120.0f, 3.1f, 0.0f, kBlocks * kBlockSamples);
  const auto echo = bench::echo_of(far, bench::echo_path());
  auto stage = WebrtcEchoStage::create(true, 1).value();
  std::vector<float> out(kBlockSamples);
  double in_sum = 0.0;
  double out_sum = 0.0;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const float* plane = far.data() + b * kBlockSamples;
    stage->analyze_render(std::span<const float* const>(&plane, 1));
    ASSERT_TRUE(stage->process(block_of(echo, b), out));
    if (b >= 1'000) {
      in_sum += energy(block_of(echo, b));
      out_sum += energy(out);
    }
  }
  const double reduction_db = 10.0 * std::log10(in_sum / std::max(out_sum, 1e-12));
  EXPECT_GT(reduction_db, 10.0);
  const chain::EchoStatistics stats = stage->statistics();
  ASSERT_TRUE(stats.residual_echo_likelihood);
  EXPECT_LT(*stats.residual_echo_likelihood, 0.5);
  EXPECT_TRUE(stats.echo_return_loss);
  ASSERT_TRUE(stats.delay_ms);
  EXPECT_GE(*stats.delay_ms, 0);

  // Without a canceller the same echo passes (a high-pass filter only), and there are no
  // statistics.
  auto plain = WebrtcEchoStage::create(false, 2).value();
  in_sum = out_sum = 0.0;
  for (std::size_t b = 0; b < 300; ++b) {
    const float* plane = far.data() + b * kBlockSamples;
    const float* planes[] = {plane, plane};
    plain->analyze_render(planes);
    ASSERT_TRUE(plain->process(block_of(echo, b), out));
    if (b >= 100) {
      in_sum += energy(block_of(echo, b));
      out_sum += energy(out);
    }
  }
  EXPECT_NEAR(10.0 * std::log10(in_sum / out_sum), 0.0, 1.5);
  EXPECT_EQ(plain->statistics(), chain::EchoStatistics{});
  EXPECT_FALSE(plain->process(std::vector<float>(100), out));
}

TEST(ResidualEchoEstimator, RisesWithUnreducedEchoAndFadesInSilence) {
  ResidualEchoEstimator estimator;
  for (int i = 0; i < 200; ++i) estimator.update(1e-3, 1.0, 0.001);  // 30 dB removed
  EXPECT_LT(estimator.likelihood(), 0.05);
  for (int i = 0; i < 200; ++i) estimator.update(1e-3, 1.0, 1.0);  // nothing removed
  EXPECT_GT(estimator.likelihood(), 0.95);
  const double high = estimator.likelihood();
  estimator.update(1e-3, 0.0, 0.0);  // capture too quiet to judge: unchanged
  EXPECT_EQ(estimator.likelihood(), high);
  for (int i = 0; i < 500; ++i) estimator.update(0.0, 1.0, 1.0);  // far end silent
  EXPECT_LT(estimator.likelihood(), 0.1);
  for (int i = 0; i < 200; ++i) estimator.update(1e-3, 1.0, 0.1);  // 10 dB removed
  EXPECT_NEAR(estimator.likelihood(), 0.5, 0.02);
}

TEST(SpeechStages, VoiceScoresAboveSilenceAndNoise) {
  constexpr std::size_t kBlocks = 500;
  const auto voice = bench::synthetic_voice(210.0f, 3.7f, 1.3f, kBlocks * kBlockSamples);
  const auto noise = white_noise(kBlocks * kBlockSamples, 0.003f, 7);
  auto detector = WebrtcVoiceDetector::create().value();
  auto denoiser = SpeexDenoiser::create().value();
  std::vector<float> scaled(kBlockSamples);
  std::vector<float> out(kBlockSamples);
  auto score = [&](const std::vector<float>& signal, bool voiced_only) {
    double vad = 0.0;
    double prob = 0.0;
    int counted = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const auto block = block_of(signal, b);
      for (std::size_t i = 0; i < kBlockSamples; ++i) scaled[i] = block[i] * 32768.0f;
      const float p1 = detector->speech_probability(scaled);
      const float p2 = denoiser->denoise(scaled, out);
      EXPECT_TRUE(p1 == 0.0f || p1 == 1.0f);
      EXPECT_GE(p2, 0.0f);
      EXPECT_LE(p2, 1.0f);
      if (b < 100 || (voiced_only && energy(block) < 1e-3)) continue;
      vad += p1;
      prob += p2;
      ++counted;
    }
    return std::pair{vad / counted, prob / counted};
  };
  const auto [noise_vad, noise_prob] = score(noise, false);
  const auto [voice_vad, voice_prob] = score(voice, true);
  EXPECT_GT(voice_vad, 0.6);
  EXPECT_GT(voice_prob, noise_prob + 0.2);
  EXPECT_GT(voice_vad, noise_vad);
  // Silence after the detector's own hangover.
  std::vector<float> silent(kBlockSamples, 0.0f);
  for (int i = 0; i < 100; ++i) detector->speech_probability(silent);
  EXPECT_EQ(detector->speech_probability(silent), 0.0f);
}

TEST(SpeexDenoiser, LowersSteadyNoise) {
  constexpr std::size_t kBlocks = 600;
  const auto noise = white_noise(kBlocks * kBlockSamples, 0.01f, 11);
  auto denoiser = SpeexDenoiser::create().value();
  std::vector<float> out_all;
  std::vector<float> scaled(kBlockSamples);
  std::vector<float> out(kBlockSamples);
  for (std::size_t b = 0; b < kBlocks; ++b) {
    const auto block = block_of(noise, b);
    for (std::size_t i = 0; i < kBlockSamples; ++i) scaled[i] = block[i] * 32768.0f;
    denoiser->denoise(scaled, out);
    if (b >= 200) {
      for (const float x : out) out_all.push_back(x / 32768.0f);
    }
  }
  const auto tail = std::span<const float>(noise).subspan(200 * kBlockSamples);
  EXPECT_LT(loudness(out_all), loudness(tail) - 10.0);
}

TEST(AdaptiveDigitalGain, StartsAtFifteenAndClimbsAtSixDecibelsPerSecond) {
  AdaptiveDigitalGain gain;
  EXPECT_EQ(gain.gain_db(), 15.0f);
  // Quiet speech, peaks about -45 dBFS: the gain wants the maximum, 30 dB.
  const auto voice = bench::synthetic_voice(210.0f, 3.7f, 1.3f, 1'200 * kBlockSamples);
  std::vector<float> quiet(voice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) quiet[i] = voice[i] * 0.02f;
  std::vector<float> out = quiet;
  float previous = gain.gain_db();
  float largest_step = 0.0f;
  std::vector<float> gains;
  for (std::size_t b = 0; b < 1'200; ++b) {
    ASSERT_TRUE(gain.process(std::span<float>(out).subspan(b * kBlockSamples, kBlockSamples)));
    largest_step = std::max(largest_step, std::fabs(gain.gain_db() - previous));
    previous = gain.gain_db();
    gains.push_back(previous);
  }
  EXPECT_LE(largest_step, 0.06f + 1e-5f);
  EXPECT_NEAR(gains[199] - gains[99], 6.0f, 0.1f);  // a second at the full rate
  EXPECT_FLOAT_EQ(gains.back(), 30.0f);
  // The last 4 s measured on their own: loudness up by the 30 dB of gain.
  const std::size_t from = 800 * kBlockSamples;
  const double raised = loudness(std::span<const float>(out).subspan(from)) -
                        loudness(std::span<const float>(quiet).subspan(from));
  EXPECT_NEAR(raised, 30.0, 1.0);
}

TEST(AdaptiveDigitalGain, KeepsNoiseBelowItsCeilingAndPeaksBelowFullScale) {
  AdaptiveDigitalGain gain;
  auto noise = white_noise(300 * kBlockSamples, 0.001f, 5);  // -60 dBFS
  for (std::size_t b = 0; b < 300; ++b) {
    gain.process(std::span<float>(noise).subspan(b * kBlockSamples, kBlockSamples));
  }
  // -60 dBFS noise may be raised to -50 at most: down from 15 dB to 10.
  EXPECT_LE(gain.gain_db(), 10.3f);
  EXPECT_GE(gain.gain_db(), 9.0f);

  AdaptiveDigitalGain loud;
  const auto voice = bench::synthetic_voice(120.0f, 3.1f, 0.0f, 300 * kBlockSamples);
  std::vector<float> out(voice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) out[i] = voice[i] * 8.0f;  // peaks near 0 dB
  float peak = 0.0f;
  for (std::size_t b = 0; b < 300; ++b) {
    auto block = std::span<float>(out).subspan(b * kBlockSamples, kBlockSamples);
    loud.process(block);
    for (const float x : block) peak = std::max(peak, std::fabs(x));
  }
  EXPECT_LE(peak, 1.0f);
  EXPECT_LT(loud.gain_db(), 15.0f);  // falling towards the headroom
  std::vector<float> bad(kBlockSamples, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(loud.process(bad));
}

// A loud onset after quiet input: the limiter takes the gain down within the onset's first
// samples instead of stepping at the block's edge, no sample passes full scale, and the gain
// climbs back across the next quiet block. The input stays positive, so each sample's gain is
// its output over its input.
TEST(AdaptiveDigitalGain, ALoudOnsetRampsTheGainDownWithoutAStepOrAClippedSample) {
  AdaptiveDigitalGain gain;
  constexpr std::size_t kQuiet = 50;
  constexpr std::size_t kLoud = 5;
  constexpr std::size_t kOnset = 96;  // 2 ms up to 0.9
  std::vector<float> in((kQuiet + kLoud + kQuiet) * kBlockSamples, 0.01f);
  for (std::size_t i = 0; i < kLoud * kBlockSamples; ++i) {
    const double rise =
        i < kOnset ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i + 1) / kOnset)
                   : 1.0;
    in[kQuiet * kBlockSamples + i] = static_cast<float>(0.01 + 0.89 * rise);
  }
  std::vector<float> out = in;
  for (std::size_t b = 0; b < out.size() / kBlockSamples; ++b) {
    ASSERT_TRUE(gain.process(std::span<float>(out).subspan(b * kBlockSamples, kBlockSamples)));
  }
  float peak = 0.0f;
  float largest_change = 0.0f;
  for (std::size_t i = 0; i < out.size(); ++i) {
    peak = std::max(peak, std::fabs(out[i]));
    if (i > 0) {
      largest_change = std::max(largest_change, std::fabs(out[i] / in[i] - out[i - 1] / in[i - 1]));
    }
  }
  EXPECT_LE(peak, 1.0f);
  // The gain falls from about 4 (12 dB) to 1.1: by at most 0.04 a sample here, where a step at
  // the edge would be 2.9.
  EXPECT_LT(largest_change, 0.1f);
  const std::size_t loud_end = (kQuiet + kLoud) * kBlockSamples;
  EXPECT_NEAR(out[loud_end - 1], 0.999f, 1e-3f);  // limited, not lowered further
  EXPECT_GT(out.back() / in.back(), 2.0f);        // and back up after the loud part
}

TEST(SystemStages, DefaultChainOnTheBenchSignalsReducesEchoAndKeepsSpeech) {
  const bench::BenchSignals s = bench::bench_signals();
  auto chain =
      chain::CaptureChain::create(ipc::media::AudioSettings{}, true, 1, system_stages()).value();
  std::vector<float> block(kBlockSamples);
  int transmitting_near = 0;
  int near_blocks = 0;
  for (std::size_t b = 0; b < 6'000; ++b) {
    chain.analyze_reference(block_of(s.far_end, b));
    for (std::size_t i = 0; i < kBlockSamples; ++i) {
      block[i] = s.echo[b * kBlockSamples + i] + s.near_end[b * kBlockSamples + i];
    }
    const chain::BlockResult r = chain.process_block(block, false, false);
    EXPECT_GE(r.level_db, -100.0f);
    if (b >= 4'600) {  // near end alone
      ++near_blocks;
      transmitting_near += r.transmitting ? 1 : 0;
    }
  }
  EXPECT_GT(transmitting_near, near_blocks / 2);
}

}  // namespace
}  // namespace marvek::media_worker::dsp
