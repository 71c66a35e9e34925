#include "media-worker/timing/audio_stats.hpp"

#include <gtest/gtest.h>

namespace marvek::media_worker::timing {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(AudioStats, GapsOnlyBetweenFollowingBlocksAfterTheFirstSecond) {
  AudioStats stats;
  // In the first second a late block is no gap.
  stats.capture_block(47'040, 0);
  stats.capture_block(47'520, 25 * kMs);
  EXPECT_EQ(stats.capture_gaps(), 0U);
  stats.capture_block(48'000, 50 * kMs);  // 25 ms later: a gap
  stats.capture_block(48'480, 60 * kMs);  // 10 ms: none
  EXPECT_EQ(stats.capture_gaps(), 1U);
  stats.capture_block(96'000, 200 * kMs);  // a jump in position forgets the time
  stats.capture_block(96'480, 300 * kMs);  // follows on: counted
  stats.capture_block(96'960, std::nullopt);
  stats.capture_block(97'440, 500 * kMs);  // the previous time unknown: none
  EXPECT_EQ(stats.capture_gaps(), 2U);
}

TEST(AudioStats, TheLineListsTheFilledBucketsOnly) {
  AudioStats stats;
  EXPECT_EQ(stats.line(42),
            "audio-stats pid=42 capture_gaps=0 underruns=0 late_packets=0 send_ms=\n");
  stats.send_delay(100 * kMs, 2, 80 * kMs);  // 100 + 20 - 90 = 30 ms
  stats.send_delay(100 * kMs, 2, 80 * kMs);
  stats.send_delay(0, 0, 50 * kMs);      // negative: 0
  stats.send_delay(10'000 * kMs, 0, 0);  // beyond 500 ms
  stats.add_underruns(3);
  stats.add_late_packet();
  EXPECT_EQ(stats.line(7),
            "audio-stats pid=7 capture_gaps=0 underruns=3 late_packets=1 send_ms=0:1,30:2,500:1\n");
}

}  // namespace
}  // namespace marvek::media_worker::timing
