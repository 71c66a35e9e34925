// Alignment on synthetic rings and markers: clocks in step, a capture jump, a reference that
// starts late, one far behind, and a reference that has not arrived.

#include "media-worker/reference/alignment.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "media-worker/chain/capture_chain.hpp"
#include "media-worker/testing/fake_stages.hpp"

namespace marvek::media_worker::reference {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint64_t kBlock = kAlignBlockFrames;

struct Recorder final : ReferenceSink {
  std::vector<std::vector<float>> blocks;
  void reference_block(std::span<const float> interleaved, std::uint32_t channels) override {
    EXPECT_EQ(interleaved.size(), kBlock * channels);
    blocks.emplace_back(interleaved.begin(), interleaved.end());
  }
};

// A capture stream and a mono reference whose samples carry their frame number (1-based, so
// that silence inserted by the aligner shows as 0).
class Streams {
 public:
  Streams()
      : capture_markers_(spsc_ring<CaptureStamp>(kStampRingSize)),
        reference_samples_(spsc_ring<float>(96'000)),
        reference_markers_(spsc_ring<CaptureStamp>(kStampRingSize)),
        capture_(std::move(capture_markers_.second)),
        aligner_(std::move(reference_samples_.second), std::move(reference_markers_.second), 1) {}

  // One reference callback of `frames` frames, its first frame played at `ns`.
  void play(std::uint64_t frames, std::int64_t ns) {
    reference_markers_.first.push({played_, static_cast<std::uint64_t>(ns)});
    for (std::uint64_t i = 0; i < frames; ++i) {
      reference_samples_.first.push(static_cast<float>(played_ + i + 1));
    }
    played_ += frames;
  }
  // The next capture block, captured at `ns`, aligned with `waiting` samples of backlog.
  Alignment capture(std::int64_t ns, std::size_t waiting = kBlock) {
    capture_markers_.first.push({captured_, static_cast<std::uint64_t>(ns)});
    CaptureBlock block{captured_, previous_position_, previous_time_, waiting};
    const Alignment a = aligner_.align(capture_, block, &sink, far_end);
    previous_position_ = captured_;
    previous_time_ = ns;
    captured_ += kBlock;
    return a;
  }

  Recorder sink;
  FarEndActivity far_end;
  ReferenceAligner& aligner() { return aligner_; }

 private:
  std::pair<RingProducer<CaptureStamp>, RingConsumer<CaptureStamp>> capture_markers_;
  std::pair<RingProducer<float>, RingConsumer<float>> reference_samples_;
  std::pair<RingProducer<CaptureStamp>, RingConsumer<CaptureStamp>> reference_markers_;
  MarkerReader capture_;
  ReferenceAligner aligner_;
  std::uint64_t played_ = 0;
  std::uint64_t captured_ = 0;
  std::optional<std::uint64_t> previous_position_;
  std::optional<std::int64_t> previous_time_;
};

TEST(MarkerReader, HoldsTheLatestMarkerAtOrBeforeThePosition) {
  auto [producer, consumer] = spsc_ring<CaptureStamp>(8);
  MarkerReader reader(std::move(consumer));
  EXPECT_EQ(reader.time_of(0), std::nullopt);
  producer.push({960, 5'000'000});
  producer.push({1'920, 30'000'000});
  // No marker held yet: the first is taken though it lies after the position.
  EXPECT_EQ(reader.time_of(0), 5'000'000);
  EXPECT_EQ(reader.time_of(1'440), 15'000'000);
  EXPECT_EQ(reader.time_of(1'920), 30'000'000);
  EXPECT_EQ(reader.time_of(1'921), 30'020'833);
}

TEST(ReferenceAligner, ClocksInStepFeedOneBlockPerCaptureBlock) {
  Streams s;
  for (int k = 0; k < 3; ++k) s.play(kBlock, k * 10 * kMs);
  ASSERT_EQ(s.capture(0), Alignment::Proceed);
  EXPECT_EQ(s.sink.blocks.size(), 3u);  // fed to 25 ms past the capture time
  EXPECT_EQ(s.far_end.hold_blocks, 30u);
  for (int k = 1; k < 100; ++k) {
    s.play(kBlock, (k + 2) * 10 * kMs);
    const std::size_t before = s.sink.blocks.size();
    ASSERT_EQ(s.capture(k * 10 * kMs), Alignment::Proceed);
    ASSERT_EQ(s.sink.blocks.size(), before + 1) << k;
    EXPECT_EQ(s.sink.blocks.back()[0], static_cast<float>((k + 2) * kBlock + 1));
    EXPECT_FALSE(s.aligner().resync());
  }
}

TEST(ReferenceAligner, ACaptureJumpSkipsTheSameSpanOfReference) {
  Streams s;
  for (int k = 0; k < 20; ++k) s.play(kBlock, k * 10 * kMs);
  for (int k = 0; k < 5; ++k) s.capture(k * 10 * kMs);
  const std::size_t fed = s.sink.blocks.size();
  const float last = s.sink.blocks.back()[kBlock - 1];
  // The next block comes 50 ms after the previous one instead of 10: 40 ms were lost.
  ASSERT_EQ(s.capture(90 * kMs), Alignment::Proceed);
  ASSERT_GT(s.sink.blocks.size(), fed);
  EXPECT_EQ(s.sink.blocks[fed][0], last + 1 + 40 * 48);
  EXPECT_FALSE(s.aligner().resync());
  const std::size_t after = s.sink.blocks.size();
  s.capture(100 * kMs);
  EXPECT_EQ(s.sink.blocks.size(), after + 1);
}

TEST(ReferenceAligner, AReferenceStartingLateGetsLeadingSilence) {
  Streams s;
  for (int k = 0; k < 3; ++k) s.play(kBlock, k * 10 * kMs);
  s.capture(0);
  // The reference's own clock now runs 15 ms after where the next block is expected.
  for (int k = 3; k < 12; ++k) s.play(kBlock, (k * 10 + 15) * kMs);
  const std::size_t fed = s.sink.blocks.size();
  for (int k = 1; k < 6; ++k) s.capture(k * 10 * kMs);
  ASSERT_GE(s.sink.blocks.size(), fed + 3);
  const auto& silent = s.sink.blocks[fed];
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return x == 0.0f; }));
  const auto& half = s.sink.blocks[fed + 1];
  EXPECT_EQ(half[239], 0.0f);
  EXPECT_EQ(half[240], static_cast<float>(3 * kBlock + 1));
  const auto& next = s.sink.blocks[fed + 2];
  EXPECT_EQ(next[0], static_cast<float>(3 * kBlock + 241));
  EXPECT_FALSE(s.aligner().resync());
}

TEST(ReferenceAligner, AReferenceOneSecondBehindIsPulledForward) {
  Streams s;
  // 1.1 s of reference whose clock says it was played a second before the capture.
  for (int k = 0; k < 110; ++k) s.play(kBlock, k * 10 * kMs);
  const std::int64_t t = 1'000 * kMs;
  ASSERT_EQ(s.capture(t), Alignment::Proceed);
  ASSERT_FALSE(s.sink.blocks.empty());
  // The first block fed starts 300 ms before the capture time: 700 ms of reference dropped.
  EXPECT_EQ(s.sink.blocks.front()[0], static_cast<float>(700 * 48 + 1));
  ASSERT_TRUE(s.aligner().expected_start());
  EXPECT_GE(*s.aligner().expected_start(), t + 25 * kMs);
}

TEST(ReferenceAligner, AMissingReferenceWaitsOnlyWhileTheBacklogIsSmall) {
  Streams s;
  s.play(kBlock, 0);
  ASSERT_EQ(s.capture(0), Alignment::Wait);  // the rest of the 25 ms has not arrived
  EXPECT_EQ(s.sink.blocks.size(), 1u);
  ASSERT_EQ(s.capture(10 * kMs, 4 * kBlock), Alignment::Proceed);

  // Without any reference marker there is nothing to align against.
  Streams none;
  EXPECT_EQ(none.capture(0), Alignment::Proceed);
  EXPECT_TRUE(none.sink.blocks.empty());
}

TEST(ReferenceAligner, SkippingWhatWaitsStartsAfresh) {
  Streams s;
  for (int k = 0; k < 10; ++k) s.play(kBlock, k * 10 * kMs);
  s.aligner().skip_waiting();
  EXPECT_EQ(s.aligner().consumed_frames(), 10 * kBlock);
  EXPECT_FALSE(s.aligner().expected_start());
  s.play(kBlock, 100 * kMs);
  s.capture(100 * kMs);
  ASSERT_FALSE(s.sink.blocks.empty());
  EXPECT_EQ(s.sink.blocks.front()[0], static_cast<float>(10 * kBlock + 1));
}

TEST(ChainReferenceSink, FeedsOnlyAnActiveCancellerOfTheSameChannelCount) {
  testing::FakeStages stages;
  auto mono = chain::CaptureChain::create({}, true, 1, stages).value();
  ChainReferenceSink to_mono(mono);
  const std::vector<float> stereo(2 * kBlock, 0.5f);
  const std::vector<float> single(kBlock, 0.5f);
  to_mono.reference_block(stereo, 2);  // the reference changed under the chain
  EXPECT_TRUE(stages.knobs.render.empty());
  to_mono.reference_block(single, 1);
  EXPECT_EQ(stages.knobs.render.size(), 1u);
  auto inactive = chain::CaptureChain::create({}, false, 1, stages).value();
  ChainReferenceSink to_inactive(inactive);
  to_inactive.reference_block(single, 1);
  EXPECT_EQ(stages.knobs.render.size(), 1u);
}

}  // namespace
}  // namespace marvek::media_worker::reference
