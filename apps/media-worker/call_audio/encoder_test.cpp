/*
 * Drives run_encoder through a real ring and real queues and checks the stamps and bytes of the
 * packets that come out. With the fake clock the encoder runs on the test's own thread, and its
 * polling sleep calls a hook in which the test pushes samples, moves time or clears the running
 * flag. Each hook has to clear the flag at some point, or the run would never return. The last two
 * tests use the system clock and a separate thread instead.
 */
#include "media-worker/call_audio/encoder.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace marvek::media_worker::call_audio {
namespace {

using namespace std::chrono_literals;
namespace media = ipc::media;

// Time moves only when the encoder sleeps or a test moves it; each sleep runs the test's hook.
class FakeClock final : public EncoderClock {
 public:
  std::chrono::steady_clock::time_point time{};
  std::function<void(int)> on_sleep;
  int sleeps = 0;
  std::chrono::steady_clock::time_point now() override { return time; }
  void sleep(std::chrono::nanoseconds duration) override {
    time += duration;
    // The hook sees the time already moved on and a sleep number counted from 0, since the counter
    // goes up afterwards.
    if (on_sleep) on_sleep(sleeps);
    ++sleeps;
  }
};

struct Rig {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  reference::RingProducer<float> producer;
  std::optional<channel::Receiver<media::CallAudioEvent>> events;
  std::optional<channel::Receiver<InboxMessage>> inbox;
  // Must stay the last member: its initializer calls make_inputs, which assigns the producer and
  // both receivers and copies the flag, so those have to be constructed already.
  EncoderInputs inputs;

  Rig() : inputs(make_inputs()) {}
  EncoderInputs make_inputs() {
    auto [event_sender, event_receiver] = channel::bounded<media::CallAudioEvent>(kEventCapacity);
    auto [inbox_sender, inbox_receiver] = channel::bounded<InboxMessage>(kInboxCapacity);
    auto [ring_in, ring_out] = reference::spsc_ring<float>(kShareRingSamples);
    producer = std::move(ring_in);
    events.emplace(std::move(event_receiver));
    inbox.emplace(std::move(inbox_receiver));
    return EncoderInputs{std::move(event_sender), std::move(inbox_sender), std::move(ring_out),
                         running, 7};
  }
  void push(std::size_t count, float value = 0.25F) {
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(producer.push(value));
  }
  // Moves the inputs away, so a Rig can run once. The senders go with them and are destroyed when
  // run_encoder returns.
  void run(EncoderClock& clock) { run_encoder(std::move(inputs), clock); }
  std::vector<media::call_audio::Packet> packets() {
    std::vector<media::call_audio::Packet> out;
    // Checking the size first keeps receive from waiting on an empty queue whose sender is still
    // alive.
    while (events->size() > 0) {
      auto event = events->receive();
      out.push_back(std::get<media::call_audio::Packet>(*event));
    }
    return out;
  }
  void stop() { running->store(false); }
};

std::vector<std::uint64_t> stamps(const std::vector<media::call_audio::Packet>& packets) {
  std::vector<std::uint64_t> out;
  for (const auto& p : packets) out.push_back(p.timestamp);
  return out;
}

TEST(ShareEncoder, AFullBlockIsEncodedOneSampleLessWaits) {
  Rig rig;
  FakeClock clock;
  rig.push(kShareBlockSamples - 1);
  // The first sleep happens with 1,919 samples in the ring. The added sample completes the block,
  // which is encoded before the second sleep stops the run.
  clock.on_sleep = [&](int sleep) {
    if (sleep == 0) {
      EXPECT_EQ(rig.events->size(), 0U);
      rig.push(1);
    } else {
      rig.stop();
    }
  };
  rig.run(clock);
  const auto packets = rig.packets();
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_EQ(packets[0].timestamp, 0U);
  EXPECT_LE(packets[0].data.size(), kSharePacketBytes);
  // The packet is 20 ms of stereo.
  EXPECT_EQ(opus_packet_get_nb_samples(packets[0].data.data(),
                                       static_cast<opus_int32>(packets[0].data.size()), 48'000),
            960);
  EXPECT_EQ(opus_packet_get_nb_channels(packets[0].data.data()), 2);
}

TEST(ShareEncoder, BlocksEvery20MsAreStampedInStepsOf960) {
  Rig rig;
  FakeClock clock;
  rig.push(kShareBlockSamples);
  // Sleeps 3 and 7 each add a block at 20 and 40 ms, after the one pushed up front. Sleep 11
  // clears the flag and adds a block too, but the loop reads the flag first, so three packets come
  // out.
  clock.on_sleep = [&](int sleep) {
    if (sleep == 11) rig.stop();
    if (sleep % 4 == 3) rig.push(kShareBlockSamples);  // every 20 ms of polling
  };
  rig.run(clock);
  EXPECT_EQ(stamps(rig.packets()), (std::vector<std::uint64_t>{0, 960, 1'920}));
}

TEST(ShareEncoder, AGapOfMoreThan100MsCatchesUpWithTheElapsedTime) {
  struct Case {
    std::chrono::nanoseconds first_block;
    std::uint64_t stamp;
  };
  // 100 ms exactly is not a gap and keeps position 0. One nanosecond more is, and 100,000 / 20,000
  // = 5 frames gives 4,800. The second block is taken at the same fake time, so it simply follows
  // 960 later.
  for (const auto& c : {Case{1'050ms, 49'920}, Case{100ms, 0}, Case{100ms + 1ns, 4'800}}) {
    Rig rig;
    FakeClock clock;
    clock.on_sleep = [&](int sleep) {
      if (sleep == 0) {
        clock.time += c.first_block - 5ms;  // the first poll slept 5 ms
        rig.push(2 * kShareBlockSamples);
      } else {
        rig.stop();
      }
    };
    rig.run(clock);
    EXPECT_EQ(stamps(rig.packets()), (std::vector<std::uint64_t>{c.stamp, c.stamp + 960}))
        << c.first_block.count();
  }
}

TEST(ShareEncoder, AFullEventQueueDropsThePacketAndStillAdvances) {
  Rig rig;
  FakeClock clock;
  // A second sender, copied before run moves the inputs, fills the queue so that the encoder finds
  // no room.
  auto filler = rig.inputs.events;
  for (std::size_t i = 0; i < kEventCapacity; ++i) {
    ASSERT_EQ(filler.try_send(media::call_audio::Notice{"queued"}), channel::TrySend::Sent);
  }
  rig.push(kShareBlockSamples);
  clock.on_sleep = [&](int sleep) {
    if (sleep == 0) {
      EXPECT_EQ(rig.events->size(), kEventCapacity);  // the first packet was dropped
      // Emptying the queue lets the second block's packet in; its stamp of 960 shows that the
      // dropped one still counted.
      for (std::size_t i = 0; i < kEventCapacity; ++i) (void)rig.events->receive();
      rig.push(kShareBlockSamples);
    } else {
      rig.stop();
    }
  };
  rig.run(clock);
  EXPECT_EQ(stamps(rig.packets()), (std::vector<std::uint64_t>{960}));
}

// Opus encodes deterministically, so a block that encodes to the same bytes as another was
// handed to the codec as that block.
media::call_audio::Packet encode_one(const std::vector<float>& pattern) {
  // A new encoder and a clock at zero for each call: no codec state carries over and each packet
  // is stamped 0, so comparing packets compares their bytes.
  Rig rig;
  FakeClock clock;
  for (std::size_t i = 0; i < kShareBlockSamples; ++i) {
    EXPECT_TRUE(rig.producer.push(pattern[i % pattern.size()]));
  }
  clock.on_sleep = [&](int) { rig.stop(); };
  rig.run(clock);
  auto packets = rig.packets();
  EXPECT_EQ(packets.size(), 1U);
  return packets.empty() ? media::call_audio::Packet{} : packets[0];
}

TEST(ShareEncoder, NonFiniteSamplesAreSilenceAndOthersAreClamped) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  EXPECT_EQ(encode_one({nan, kInf, -kInf, nan}), encode_one({0.0F}));
  EXPECT_EQ(encode_one({3.5F, -2.0F, 0.5F, 0.0F}), encode_one({1.0F, -1.0F, 0.5F, 0.0F}));
  // Shows that the comparison can fail: audible input must not encode to the bytes of silence.
  EXPECT_NE(encode_one({0.5F, -0.5F}), encode_one({0.0F}));
}

TEST(ShareEncoder, ClearingTheFlagDuringASleepEndsWithoutEncoding) {
  Rig rig;
  FakeClock clock;
  // A whole block is ready when the sleep ends, yet the cleared flag wins. An ordinary stop also
  // leaves the inbox empty, as CaptureEnded is for failures.
  clock.on_sleep = [&](int) {
    rig.push(kShareBlockSamples);
    rig.stop();
  };
  rig.run(clock);
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_EQ(rig.inbox->size(), 0U);
}

TEST(ShareEncoder, OnTheRealClockPacketsFollowTheCapture) {
  Rig rig;
  auto running = rig.running;
  std::thread encoder([&] { run_encoder(std::move(rig.inputs)); });
  rig.push(2 * kShareBlockSamples);
  auto first = rig.events->receive_for(2s);
  auto second = rig.events->receive_for(2s);
  // The thread is joined before the assertions, because a failed ASSERT returns from the test and
  // destroying a joinable std::thread ends the process.
  running->store(false);
  encoder.join();
  ASSERT_TRUE(first.message && second.message);
  EXPECT_EQ(std::get<media::call_audio::Packet>(*first.message).timestamp, 0U);
  EXPECT_EQ(std::get<media::call_audio::Packet>(*second.message).timestamp, 960U);
  EXPECT_TRUE(rig.events->receive_for(0ms).closed) << "the encoder kept its sender";
}

TEST(ShareEncoder, OnTheRealClockAGapMovesTheTimestampOn) {
  Rig rig;
  auto running = rig.running;
  std::thread encoder([&] { run_encoder(std::move(rig.inputs)); });
  // 150 ms is 7.5 frames, rounded down to 7. A longer sleep only raises the stamp, so the test
  // checks a lower bound and whole frames.
  std::this_thread::sleep_for(150ms);
  rig.push(kShareBlockSamples);
  auto first = rig.events->receive_for(2s);
  running->store(false);
  encoder.join();
  ASSERT_TRUE(first.message);
  const auto stamp = std::get<media::call_audio::Packet>(*first.message).timestamp;
  EXPECT_GE(stamp, 7U * 960);  // at least seven whole frames went by
  EXPECT_EQ(stamp % 960, 0U);
}

}  // namespace
}  // namespace marvek::media_worker::call_audio
