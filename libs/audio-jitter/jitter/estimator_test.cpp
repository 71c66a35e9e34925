/*
 * Drives an estimator with chosen arrival times and frame numbers and compares its mean deviation
 * with values worked out by hand. Each test starts with a fresh estimator, whose first packet only
 * sets the reference, so a mean other than zero needs at least two packets.
 */
#include "audio-jitter/jitter/estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marvek::audio_jitter {
namespace {

using std::chrono::milliseconds;

TEST(JitterEstimator, FirstPacketOnlyRecordsAndRegularArrivalDecays) {
  JitterEstimator jitter;
  jitter.update(milliseconds(0), 0);
  EXPECT_EQ(jitter.target_delay_ms(), 0.0F);
  // A 50 ms deviation, then regular 20 ms packets: × 15/16 per packet.
  jitter.update(milliseconds(70), 2);
  // Two frames on, the packet was due at 20 ms but came at 70, so 50/16 = 3.125 is added to a mean
  // of zero.
  ASSERT_FLOAT_EQ(jitter.mean_deviation_ms(), 50.0F / 16.0F);
  float expected = 50.0F / 16.0F;
  for (std::uint64_t i = 2; i < 10; ++i) {
    // Starts at 90 ms with frame 4, which is 20 ms and two frames after the last, so the deviation
    // is 0.
    jitter.update(milliseconds(70 + 20 * (i - 1)), 2 * i);
    expected *= 15.0F / 16.0F;
    EXPECT_NEAR(jitter.mean_deviation_ms(), expected, 1e-5F) << i;
  }
  EXPECT_NEAR(jitter.target_delay_ms(), expected * 2.5F, 1e-5F);
}

TEST(JitterEstimator, LatePacketAddsItsDeviationOverSixteen) {
  JitterEstimator jitter;
  jitter.update(milliseconds(0), 0);
  jitter.update(milliseconds(30), 2);  // 10 ms off
  const float mean = jitter.mean_deviation_ms();
  jitter.update(milliseconds(30 + 100), 3);  // expected 10 ms, came 100 ms later
  // The mean goes from 10/16 = 0.625 to 0.625 + 89.375/16, about 6.21.
  EXPECT_FLOAT_EQ(jitter.mean_deviation_ms(), mean + (90.0F - mean) / 16.0F);
}

TEST(JitterEstimator, OldOrRepeatedFramesChangeNothing) {
  JitterEstimator jitter;
  jitter.update(milliseconds(0), 10);
  jitter.update(milliseconds(500), 10);
  jitter.update(milliseconds(900), 4);
  EXPECT_EQ(jitter.mean_deviation_ms(), 0.0F);
  // The stored arrival is still (0, 10): frame 11 at 10 ms is on time.
  jitter.update(milliseconds(10), 11);
  // Had either refused packet become the reference, this arrival would lie before it and the mean
  // would leave zero.
  EXPECT_EQ(jitter.mean_deviation_ms(), 0.0F);
}

TEST(JitterEstimator, DeviationsAreCappedAndStayFiniteNearTheLargestFrame) {
  JitterEstimator pause;
  pause.update(milliseconds(0), 0);
  pause.update(milliseconds(3'000), 1);
  // The packet is 2,990 ms off but counts as 1,000.
  EXPECT_FLOAT_EQ(pause.mean_deviation_ms(), 1000.0F / 16.0F);

  // (max − 1) × 10 wraps in 64 bits; the deviation is simply the cap.
  JitterEstimator hostile;
  hostile.update(milliseconds(0), 1);
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  hostile.update(milliseconds(20), top);
  EXPECT_FLOAT_EQ(hostile.mean_deviation_ms(), 1000.0F / 16.0F);
  EXPECT_TRUE(std::isfinite(hostile.target_delay_ms()));
  EXPECT_LE(hostile.target_delay_ms(), 2500.0F);
}

TEST(JitterEstimator, EarlierClockReadingCountsAsNoTimeElapsed) {
  JitterEstimator jitter;
  jitter.update(milliseconds(100), 0);
  jitter.update(milliseconds(50), 2);  // elapsed 0, expected 20
  EXPECT_FLOAT_EQ(jitter.mean_deviation_ms(), 20.0F / 16.0F);
}

}  // namespace
}  // namespace marvek::audio_jitter
