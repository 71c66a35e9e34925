// The generated minute and the stage's report: the echo path's taps, where each voice is
// silent, and the JSON line.

#include "media-worker/bench/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "media-worker/bench/stages.hpp"

namespace marvek::media_worker::bench {
namespace {

TEST(BenchSignals, EchoPathHasTheDirectTapAndADecayingSpread) {
  const std::vector<EchoTap> path = echo_path();
  ASSERT_EQ(path.size(), 65u);
  EXPECT_EQ(path[0].delay, 1'920u);
  EXPECT_EQ(path[0].gain, 0.5f);
  for (std::size_t i = 1; i < path.size(); ++i) {
    EXPECT_GE(path[i].delay, 1'920u);
    EXPECT_LT(path[i].delay, 1'920u + 12'000u);
    const float offset = static_cast<float>(path[i].delay - 1'920);
    EXPECT_LE(std::fabs(path[i].gain), std::exp(offset * -6.9f / 19'200.0f) * 0.25f);
  }
  EXPECT_EQ(echo_path()[17].delay, path[17].delay);  // a fixed seed
  const std::vector<float> impulse = [] {
    std::vector<float> v(20'000, 0.0f);
    v[0] = 1.0f;
    return v;
  }();
  const std::vector<float> response = echo_of(impulse, path);
  EXPECT_EQ(response[1'919], 0.0f);
  EXPECT_NE(response[1'920], 0.0f);
}

TEST(BenchSignals, TheWindowHearsEchoAloneAndVoicesPause) {
  const BenchSignals s = bench_signals();
  ASSERT_EQ(s.near_end.size(), kBenchSamples);
  // The measurement window (blocks 1,000 to 2,999) ends where the near end begins.
  EXPECT_TRUE(std::all_of(s.near_end.begin(), s.near_end.begin() + 3'000 * 480,
                          [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(std::any_of(s.near_end.begin() + 3'000 * 480, s.near_end.end(),
                          [](float x) { return x != 0.0f; }));
  EXPECT_TRUE(std::all_of(s.far_end.begin() + 2'160'000, s.far_end.end(),
                          [](float x) { return x == 0.0f; }));
  // A 0.4 s pause every 2.3 s: the far end is silent from 0 to 0.4 s.
  EXPECT_TRUE(std::all_of(s.far_end.begin(), s.far_end.begin() + 19'000,
                          [](float x) { return x == 0.0f; }));
  float peak = 0.0f;
  for (const float x : s.far_end) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.05f);
  EXPECT_LT(peak, 1.0f);
}

TEST(BenchReport, IsOneCompactLineWithNullForAnInfiniteReduction) {
  EchoMeasure m{100.0, 1.0};
  EXPECT_EQ(bench_report(Stage::Capture, m).value(),
            "{\"stage\":\"capture\",\"seconds\":60,\"echo_reduction_db\":20.0}\n");
  // No output at all still gives a finite value through the 1e-12 floor.
  EXPECT_EQ(bench_report(Stage::Encode, EchoMeasure{1.0, 0.0}).value(),
            "{\"stage\":\"encode\",\"seconds\":60,\"echo_reduction_db\":120.0}\n");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(bench_report(Stage::Capture, EchoMeasure{inf, 1.0}).value(),
            "{\"stage\":\"capture\",\"seconds\":60,\"echo_reduction_db\":null}\n");
  EXPECT_TRUE(measure_capture(Stage::Input));
}

}  // namespace
}  // namespace marvek::media_worker::bench
