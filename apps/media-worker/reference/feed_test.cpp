/*
 * Checks the feed, the resampler and the ring without an audio device. Harness builds an InputFeed
 * on real rings, and its call method passes made-up stream and monotonic times, so each expected
 * stamp can be worked out by hand. Tests at 48 kHz bypass the resampler and see exact frames at
 * once, while those at 44.1 kHz have to allow for its latency.
 */
#include "media-worker/reference/feed.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace marvek::media_worker::reference {
namespace {

using namespace std::chrono_literals;
using Clock = InputFeed::Clock;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The value must not be negative, since both parts are cast to unsigned; 1.5 s becomes 1 second
// and 500,000,000 nanoseconds.
StreamInstant at(std::chrono::nanoseconds value) {
  return {static_cast<std::uint64_t>(value.count() / 1'000'000'000),
          static_cast<std::uint32_t>(value.count() % 1'000'000'000)};
}

// Holds the reading ends of both rings, so a test plays the device through call and the consumer
// through the drain methods, all on one thread.
struct Harness {
  Harness(FeedKind kind, std::uint32_t device_channels, std::uint32_t rate,
          std::size_t ring_capacity)
      : start(Clock::now()) {
    auto [sample_producer, sample_consumer] = spsc_ring<float>(ring_capacity);
    auto [stamp_producer, stamp_consumer] = spsc_ring<CaptureStamp>(kStampRingSize);
    samples = std::move(sample_consumer);
    stamps = std::move(stamp_consumer);
    // The resampler must match what the feed passes on: the microphone has already folded its
    // channels to one, while the speaker recording still has them all.
    const std::uint32_t fed = kind == FeedKind::Microphone ? 1 : device_channels;
    feed.emplace(kind, device_channels, new_reference_resampler(fed, rate),
                 std::move(sample_producer), std::move(stamp_producer), start);
  }

  // A callback whose stream clock runs with the monotonic clock (no skew).
  void call(std::span<const float> data, std::chrono::nanoseconds callback,
            std::chrono::nanoseconds capture, std::chrono::nanoseconds skew = 0ns) {
    // Time since start is callback plus skew, so the feed's skew sample equals the argument: a
    // callback at 10 ms with 5 ms of skew arrives at 15 ms.
    feed->on_data(data, {at(callback), at(capture)}, start + callback + skew);
  }

  std::vector<float> drain() {
    std::vector<float> out(samples.available());
    out.resize(samples.pop_into(out));
    return out;
  }
  std::vector<CaptureStamp> drain_stamps() {
    std::vector<CaptureStamp> out;
    while (auto s = stamps.pop()) out.push_back(*s);
    return out;
  }

  Clock::time_point start;
  RingConsumer<float> samples;
  RingConsumer<CaptureStamp> stamps;
  // Optional because the feed can only be built in the constructor's body, once the rings exist.
  std::optional<InputFeed> feed;
};

struct FeedCase {
  const char* name;
  FeedKind kind;
  std::uint32_t device_channels;
  std::size_t ring_capacity;
  std::vector<float> input;
  std::vector<float> ring;
  // Counted in frames, not samples, so a stereo frame adds one here and two values to ring.
  std::uint64_t position;
};

TEST(InputFeed, FeedRules) {
  // In the second case 0.2 and 0.4 average to 0.3, the NaN turns its frame into 0, and the seventh
  // sample has no partner. In the third, the first stereo frame takes two of three slots, so the
  // next does not fit and the position stays at 1.
  const std::vector<FeedCase> cases = {
      {"non-finite to zero, clamped",
       FeedKind::Microphone,
       1,
       64,
       {kNaN, kInf, -kInf, 1.7F, -3.0F, 0.25F},
       {0, 0, 0, 1.0F, -1.0F, 0.25F},
       6},
      {"microphone takes the mean of a device frame",
       FeedKind::Microphone,
       2,
       64,
       {0.2F, 0.4F, 1.0F, kNaN, 0.9F, 0.9F, 0.5F},
       {0.3F, 0, 0.9F},
       3},
      {"a frame without room for all its channels is dropped whole",
       FeedKind::SpeakerRecording,
       2,
       3,
       {0.1F, 0.2F, 0.3F, 0.4F},
       {0.1F, 0.2F},
       1},
      {"six channels fold to even and odd",
       FeedKind::SpeakerRecording,
       6,
       64,
       {0.0F, 0.1F, 0.2F, 0.3F, 0.4F, 0.5F},
       {0.2F, 0.3F},
       1},
      {"one channel stays one",
       FeedKind::SpeakerRecording,
       1,
       64,
       {0.5F, kNaN, 2.0F},
       {0.5F, 0, 1.0F},
       3},
      {"a trailing part frame is ignored",
       FeedKind::SpeakerRecording,
       2,
       64,
       {0.1F, 0.2F, 0.3F},
       {0.1F, 0.2F},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.kind, c.device_channels, 48'000, c.ring_capacity);
    h.call(c.input, 10ms, 10ms);
    EXPECT_THAT(h.drain(), testing::Pointwise(testing::FloatNear(1e-6F), c.ring));
    EXPECT_EQ(h.feed->position(), c.position);
    // The next stamp carries the position the consumer can read up to.
    h.call({}, 20ms, 20ms);
    EXPECT_EQ(h.drain_stamps().back().position, c.position);
  }
}

TEST(InputFeed, IntegerSamplesAreScaled) {
  Harness h(FeedKind::Microphone, 1, 48'000, 16);
  // These values are exact in binary, 16384 / 32768 and 2^30 / 2^31 both being 0.5, so the results
  // are compared without a tolerance.
  const std::int16_t shorts[] = {16384, -32768};
  const std::int32_t ints[] = {1 << 30};
  h.feed->on_data(std::span<const std::int16_t>(shorts), {at(1ms), at(1ms)}, h.start + 1ms);
  h.feed->on_data(std::span<const std::int32_t>(ints), {at(2ms), at(2ms)}, h.start + 2ms);
  EXPECT_THAT(h.drain(), testing::ElementsAre(0.5F, -1.0F, 0.5F));
}

TEST(InputFeed, CaptureStamps) {
  Harness h(FeedKind::Microphone, 1, 48'000, 64);
  const std::vector<float> one = {0.0F};
  h.call(one, 10ms, 8ms);        // 2 ms device delay
  h.call(one, 20ms, 5ms);        // capture went back: held at 8 ms, delay 12 ms
  h.call(one, 30ms, 31ms);       // callback before capture: no delay
  h.call(one, 40ms, 40ms, 3ms);  // a later skew sample does not raise the estimate
  auto stamps = h.drain_stamps();
  // Each call feeds one frame, so the positions rise by one. The second stamp is 20 ms less the 12
  // ms delay, and the fourth keeps the skew of 0 although its own sample is 3 ms.
  EXPECT_THAT(stamps,
              testing::ElementsAre(CaptureStamp{0, 8'000'000}, CaptureStamp{1, 8'000'000},
                                   CaptureStamp{2, 30'000'000}, CaptureStamp{3, 40'000'000}));

  Harness skewed(FeedKind::SpeakerRecording, 1, 48'000, 64);
  skewed.call(one, 10ms, 10ms, 5ms);
  skewed.call(one, 20ms, 20ms, 2ms);  // the smallest skew wins
  // 10 ms plus 5 ms gives 15 ms, and 20 ms plus the new minimum of 2 ms gives 22 ms; the stamp
  // already pushed is not revised.
  EXPECT_THAT(skewed.drain_stamps(),
              testing::ElementsAre(CaptureStamp{0, 15'000'000}, CaptureStamp{1, 22'000'000}));
}

TEST(InputFeed, StampRingFullDropsStamps) {
  Harness h(FeedKind::Microphone, 1, 48'000, 64);
  // Empty buffers still produce a stamp each, so 261 calls meet 256 slots and the last five stamps
  // are refused.
  for (std::size_t i = 0; i < kStampRingSize + 5; ++i) h.call({}, 1ms * (i + 1), 1ms * (i + 1));
  EXPECT_EQ(h.drain_stamps().size(), kStampRingSize);
}

TEST(InputFeed, ResampledStampsSubtractTheBacklog) {
  Harness mic(FeedKind::Microphone, 2, 44'100, 1 << 17);
  const auto latency = mic.feed->resampler().latency;
  // With a latency of zero the expected stamp would be the plain callback time, and the test would
  // prove nothing about the backlog.
  ASSERT_GT(latency, 0ns);
  const std::vector<float> silence(2 * 441, 0.0F);
  mic.call(silence, 100ms, 100ms);
  Harness speaker(FeedKind::SpeakerRecording, 2, 44'100, 1 << 17);
  speaker.call(silence, 100ms, 100ms);
  // The first stamp is made before any frame is counted, so the backlog is the latency alone. Both
  // kinds must agree although they subtract it in different places.
  const auto expected = static_cast<std::uint64_t>((100ms - latency).count());
  EXPECT_EQ(mic.drain_stamps().front().capture_ns, expected);
  EXPECT_EQ(speaker.drain_stamps().front().capture_ns, expected);
}

TEST(ReferenceResampler, DeviceRateDecidesTheResampler) {
  auto direct = new_reference_resampler(6, 48'000);
  EXPECT_FALSE(direct.resampler);
  EXPECT_EQ(direct.latency, 0ns);
  EXPECT_EQ(direct.out_channels, 2U);
  auto resampled = new_reference_resampler(1, 44'100);
  EXPECT_TRUE(resampled.resampler);
  EXPECT_EQ(resampled.out_channels, 1U);
  EXPECT_GT(resampled.latency, 0ns);
}

TEST(ReferenceResampler, StereoAt44kGivesMono48kWithinOneLatency) {
  Harness h(FeedKind::Microphone, 2, 44'100, 1 << 17);
  std::vector<float> block(2 * 441);
  std::size_t frame = 0;
  for (int callback = 0; callback < 100; ++callback) {  // one second
    for (std::size_t i = 0; i < 441; ++i, ++frame) {
      const auto v = static_cast<float>(
          0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / 44'100));
      // Both channels carry the same value, so the microphone's mean is the tone itself and the
      // peak stays at 0.5.
      block[2 * i] = v;
      block[2 * i + 1] = v;
    }
    h.call(block, 10ms * (callback + 1), 10ms * (callback + 1));
  }
  const auto latency_frames = static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(h.feed->resampler().latency.count()) * 48'000 / 1e9));
  // 100 callbacks of 441 frames are one second of input, so at most 48,000 frames may come out;
  // the shortfall may be the latency in frames, rounded up, plus one.
  EXPECT_LE(h.feed->position(), 48'000U);
  EXPECT_GE(h.feed->position() + latency_frames + 1, 48'000U);
  // Produced and pushed frames are equal only if the ring, with its 131,072 slots, dropped
  // nothing.
  EXPECT_EQ(h.feed->resampler().frames_out, h.feed->position());

  // The tone comes out as a tone: past the filter's warm-up its peak is near 0.5.
  auto out = h.drain();
  ASSERT_EQ(out.size(), h.feed->position());
  float peak = 0;
  // The first 4,800 frames, 100 ms at 48 kHz, are left out. A 1 kHz tone has 48 samples per cycle
  // there, so some fall close to its crest.
  for (std::size_t i = 4'800; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_NEAR(peak, 0.5F, 0.02F);
}

TEST(SampleRing, WrapsAndRefusesWhenFull) {
  auto [producer, consumer] = spsc_ring<int>(3);
  // Twelve values pass through room for three, so the slots are reused in every round after the
  // first.
  for (int round = 0; round < 4; ++round) {
    EXPECT_TRUE(producer.push(round));
    EXPECT_TRUE(producer.push(round + 10));
    EXPECT_TRUE(producer.push(round + 20));
    // The refused 99 must not overwrite anything, which the pops below confirm by returning the
    // round's three values in order.
    EXPECT_FALSE(producer.push(99));
    EXPECT_EQ(producer.free_slots(), 0U);
    EXPECT_EQ(consumer.pop(), round);
    EXPECT_EQ(consumer.pop(), round + 10);
    EXPECT_EQ(consumer.pop(), round + 20);
    EXPECT_EQ(consumer.pop(), std::nullopt);
  }
}

TEST(SampleRing, TwoThreadsSeeEveryValueInOrder) {
  auto [producer, consumer] = spsc_ring<std::uint32_t>(64);
  constexpr std::uint32_t kCount = 200'000;
  std::thread writer([&producer = producer] {
    for (std::uint32_t i = 0; i < kCount;) {
      // A full ring refuses the push and the same value is tried again, so a missing or repeated
      // number on the other side would be the ring's doing.
      if (producer.push(i)) ++i;
    }
  });
  std::uint32_t expected = 0;
  std::array<std::uint32_t, 16> buffer{};
  while (expected < kCount) {
    // The count may be zero when the reader is ahead; the loop then simply asks again.
    const auto n = consumer.pop_into(buffer);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(buffer[i], expected++);
  }
  writer.join();
}

}  // namespace
}  // namespace marvek::media_worker::reference
