#include "media-worker/live/review.hpp"

#include <gtest/gtest.h>

namespace marvek::media_worker::live {
namespace {

using Stats = ipc::media::event::VoiceStats;

ReviewCounters blocks(std::uint32_t clipped, bool far_end = false) {
  return ReviewCounters{.capture_blocks = 200,
                        .clipped_blocks = clipped,
                        .far_end_blocks = far_end ? 10U : 0U,
                        .far_end_speech_blocks = far_end ? 4U : 0U,
                        .far_end_active = far_end};
}

// Runs one review per entry and returns which of them reported.
std::vector<int> reporting(VoiceReview& review, const std::vector<ReviewCounters>& reviews,
                           std::optional<float> likelihood = std::nullopt) {
  std::vector<int> out;
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    auto counters = reviews[i];
    if (review.review(counters, 0, likelihood)) out.push_back(static_cast<int>(i));
  }
  return out;
}

TEST(VoiceReview, ClippingTurnsOnAfterTwoAndOffAfterFive) {
  VoiceReview review;
  // One clipped review, then one clean one: the count starts again.
  EXPECT_EQ(reporting(review, {blocks(4), blocks(3), blocks(4)}), std::vector<int>{});
  EXPECT_FALSE(review.clipping());
  auto counters = blocks(9);
  const auto on = review.review(counters, 0, std::nullopt);
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(*on, (Stats{.clipping = true,
                        .echo_guard = false,
                        .speech_during_playback = 0.0F,
                        .underruns = 0,
                        .playout_delay_ms = 40}));
  EXPECT_EQ(counters.capture_blocks, 0U);  // reset for the next review
  // Reviews without capture blocks change nothing and count nothing.
  EXPECT_EQ(
      reporting(review, {blocks(0), blocks(0), ReviewCounters{}, blocks(0), blocks(0), blocks(0)}),
      std::vector<int>{5});
  EXPECT_FALSE(review.clipping());
}

TEST(VoiceReview, EchoGuardFollowsTheLikelihoodWhileTheFarEndPlays) {
  VoiceReview review;
  // Above 0.5 twice with far-end audio turns it on; without far-end audio nothing counts.
  EXPECT_EQ(reporting(review, {blocks(0, true), blocks(0, false), blocks(0, true)}, 0.6F),
            std::vector<int>{2});
  EXPECT_TRUE(review.echo_guard());
  // Once on, anything above 0.2 keeps it; four reviews at or below turn it off.
  EXPECT_EQ(reporting(review, {blocks(0, true), blocks(0, true)}, 0.3F), std::vector<int>{});
  EXPECT_EQ(
      reporting(review, {blocks(0, true), blocks(0, true), blocks(0, true), blocks(0, true)}, 0.2F),
      std::vector<int>{3});
  EXPECT_FALSE(review.echo_guard());
  // With no likelihood at all the guard is off at once.
  EXPECT_EQ(reporting(review, {blocks(0, true), blocks(0, true)}, 0.9F), std::vector<int>{1});
  auto counters = blocks(0, true);
  const auto off = review.review(counters, 0, std::nullopt);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->echo_guard);
  EXPECT_FLOAT_EQ(off->speech_during_playback, 0.4F);
}

TEST(VoiceReview, PlayoutTargetFollowsTheUnderruns) {
  VoiceReview review;
  struct Step {
    std::uint32_t underruns;
    std::uint32_t target;
    bool reported;
  };
  const std::vector<Step> steps = {{1, 4, false}, {2, 6, true},  {5, 8, true},  {1, 8, false},
                                   {3, 10, true}, {9, 12, true}, {2, 12, false}};
  for (const auto& s : steps) {
    ReviewCounters counters;
    const auto stats = review.review(counters, s.underruns, std::nullopt);
    EXPECT_EQ(review.playout_target(), s.target) << s.underruns;
    EXPECT_EQ(stats.has_value(), s.reported) << s.underruns;
    if (stats) {
      EXPECT_EQ(stats->underruns, s.underruns);
      EXPECT_EQ(stats->playout_delay_ms, s.target * 10);
    }
  }
  // Sixty seconds without an underrun take 2 blocks off; one underrun neither counts as calm
  // nor starts the count again.
  for (int i = 0; i < 29; ++i) {
    ReviewCounters counters;
    EXPECT_FALSE(review.review(counters, i == 10 ? 1 : 0, std::nullopt).has_value()) << i;
  }
  ReviewCounters counters;
  EXPECT_FALSE(review.review(counters, 0, std::nullopt).has_value());
  EXPECT_EQ(review.playout_target(), 12U);
  const auto shrunk = review.review(counters, 0, std::nullopt);
  ASSERT_TRUE(shrunk.has_value());
  EXPECT_EQ(review.playout_target(), 10U);
  EXPECT_EQ(shrunk->playout_delay_ms, 100U);
}

}  // namespace
}  // namespace marvek::media_worker::live
