#include "media-worker/live/echo_measurement.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace marvek::media_worker::live {
namespace {

TEST(EchoTestResult, LevelsOnlyForAnEchoAndTheReductionCappedAt60) {
  struct Case {
    const char* name;
    EchoTestSums sums;
    std::optional<float> level;
    std::optional<float> reduction;
    float fraction;
  };
  // Means per block: reference 0.1; baseline raw 1e-6.
  const auto sums = [](double test_raw, double test_processed, std::uint32_t transmitting) {
    return EchoTestSums{.reference = 0.1 * 365,
                        .reference_blocks = 365,
                        .baseline_raw = 1e-6 * 50,
                        .baseline_processed = 1e-6 * 50,
                        .baseline_blocks = 50,
                        .test_raw = test_raw * 365,
                        .test_processed = test_processed * 365,
                        .test_blocks = 365,
                        .test_transmitting = transmitting};
  };
  const std::vector<Case> cases = {
      // A quiet room: no more than twice the baseline.
      {"quiet", sums(1.5e-6, 1.5e-6, 0), std::nullopt, std::nullopt, 0.0F},
      // Processing keeps all of it: no reduction.
      {"kept", sums(0.001001, 0.01, 73), -20.0F, 0.0F, 0.2F},
      // Cancelled to the baseline: the cap.
      {"cancelled", sums(0.001001, 1e-6, 365), -20.0F, 60.0F, 1.0F},
      // Halved: 3 dB.
      {"halved", sums(0.001001, 0.0005005, 0), -20.0F, 3.0103F, 0.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = echo_result(c.sums);
    EXPECT_EQ(r.echo_level_db.has_value(), c.level.has_value());
    EXPECT_EQ(r.echo_reduction_db.has_value(), c.reduction.has_value());
    if (c.level) {
      EXPECT_NEAR(*r.echo_level_db, *c.level, 0.01);
    }
    if (c.reduction) {
      EXPECT_NEAR(*r.echo_reduction_db, *c.reduction, 0.01);
    }
    EXPECT_FLOAT_EQ(r.speech_fraction, c.fraction);
  }
  // Without baseline blocks any echo above 1e-9 counts whole; no test blocks at all is silence.
  const auto bare =
      echo_result(EchoTestSums{.test_raw = 0.01, .test_processed = 0.01, .test_blocks = 1});
  ASSERT_TRUE(bare.echo_level_db);
  EXPECT_NEAR(*bare.echo_level_db, 100.0F, 0.01);  // against the 1e-12 floor of no reference
  EXPECT_FALSE(echo_result(EchoTestSums{}).echo_level_db);
}

TEST(EchoTest, TheSoundPlaysFrom600MsFor6500MsAndTheTestEndsAfterBothSides) {
  EchoTest test;
  test.start();
  std::vector<float> played;
  std::array<double, kEchoTestBlock> block{};
  std::array<float, kEchoTestBlock> raw{};
  std::array<float, kEchoTestBlock> processed{};
  std::optional<ipc::media::event::EchoResult> result;
  std::uint32_t blocks = 0;
  while (!result && blocks < 1'000) {
    block.fill(0.0);
    test.render(block);
    // The microphone hears the speakers at half amplitude; processing keeps a hundredth.
    for (std::size_t i = 0; i < block.size(); ++i) {
      played.push_back(static_cast<float>(block[i]));
      raw[i] = static_cast<float>(0.5 * block[i]);
      processed[i] = static_cast<float>(0.005 * block[i]);
    }
    result = test.capture(raw, processed, blocks % 5 == 0);
    ++blocks;
  }
  ASSERT_TRUE(result);
  EXPECT_EQ(blocks, kEchoTestBlocks);
  EXPECT_FALSE(test.running());
  const auto loud_from = std::find_if(played.begin(), played.end(), [](float x) { return x != 0; });
  EXPECT_EQ(loud_from - played.begin(), 60 * 480 + 1);  // the fade-in starts from 0
  const auto loud_to = std::find_if(played.rbegin(), played.rend(), [](float x) { return x != 0; });
  EXPECT_LE(played.rend() - loud_to, 710 * 480);
  EXPECT_GT(played.rend() - loud_to, 700 * 480);
  EXPECT_LE(*std::max_element(played.begin(), played.end()), 0.5F);
  EXPECT_NEAR(*result->echo_level_db, -6.02F, 0.01);
  EXPECT_NEAR(*result->echo_reduction_db, 40.0F, 0.01);
  EXPECT_NEAR(result->speech_fraction, 0.2F, 0.01);

  // The same sound every time.
  EchoTestSignal a;
  EchoTestSignal b;
  for (int i = 0; i < 48'000; ++i) ASSERT_EQ(a.next(), b.next());
}

}  // namespace
}  // namespace marvek::media_worker::live
