#include "media-worker/mixer/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "media-worker/codec/opus.hpp"
#include "media-worker/mixer/mixer_stream.hpp"

namespace marvek::media_worker::mixer {
namespace {

using namespace std::chrono_literals;
using Block = std::array<playback::StereoFrame, kBlockFrames>;

class ManualMixerClock final : public MixerClock {
 public:
  Instant now() noexcept override { return at; }
  Instant at{};
};

// A voice-like signal: two tones under a slow envelope with a little noise.
std::vector<float> voice_frame(std::size_t index) {
  std::vector<float> pcm(960);
  std::uint32_t noise = 12345U + static_cast<std::uint32_t>(index);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(index * 960 + i) / 48'000.0;
    noise = noise * 1664525U + 1013904223U;
    const double envelope = 0.6 + 0.4 * std::sin(2.0 * 3.14159265 * 3.0 * t);
    pcm[i] = static_cast<float>(envelope * (0.3 * std::sin(2.0 * 3.14159265 * 220.0 * t) +
                                            0.15 * std::sin(2.0 * 3.14159265 * 660.0 * t)) +
                                0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
  }
  return pcm;
}

std::vector<Bytes> encode_packets(const codec::EncoderSettings& settings, std::size_t count) {
  auto encoder = codec::OpusEncoder::create(settings);
  EXPECT_TRUE(encoder.has_value());
  std::vector<Bytes> out;
  std::array<std::uint8_t, 1'275> buffer{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto pcm = voice_frame(i);
    const auto size = encoder->encode(pcm, buffer);
    EXPECT_TRUE(size.has_value());
    out.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));
  }
  return out;
}

// Packets of the live encoder (128 kbit/s, 5 % loss, in-band FEC).
const std::vector<Bytes>& live_packets() {
  static const auto packets = encode_packets(codec::kVoiceEncoder, 40);
  return packets;
}

// The SILK frame's LBRR flag: after one VAD flag per 20 ms SILK frame in the first bits of the
// first (mono) frame.
bool has_lbrr(const Bytes& packet) {
  if (packet.empty() || (packet[0] & 0x80U) != 0) return false;  // CELT only
  unsigned char toc = 0;
  std::array<const unsigned char*, 48> frames{};
  std::array<opus_int16, 48> sizes{};
  if (opus_packet_parse(packet.data(), static_cast<opus_int32>(packet.size()), &toc, frames.data(),
                        sizes.data(), nullptr) <= 0 ||
      sizes[0] == 0) {
    return false;
  }
  const int per_frame = opus_packet_get_samples_per_frame(packet.data(), 48'000);
  const int silk_frames = per_frame > 960 ? per_frame / 960 : 1;
  return ((frames[0][0] >> (7 - silk_frames)) & 1U) != 0;
}

struct Fixture {
  ManualMixerClock clock;
  Mixer mixer{clock};
  Instant start = clock.at;

  void receive(std::uint64_t frame, const Bytes& data, bool terminator = false, float volume = 1.0F,
               std::uint32_t session = 7, std::uint32_t slot = 1,
               std::optional<Instant> at = std::nullopt) {
    const VoicePacket packet{session, slot, frame, data, terminator, volume};
    ASSERT_TRUE(mixer.receive(packet, at.value_or(start + frame * 10ms)).has_value());
  }
  Block mix() {
    Block block{};
    mixer.mix(block);
    return block;
  }
  const detail::ReceivedStream& stream(std::uint32_t session = 7, std::uint32_t slot = 1) {
    return *mixer.stream({session, slot});
  }
};

double energy(const Block& block) {
  double sum = 0.0;
  for (const auto& frame : block) sum += frame.left * frame.left + frame.right * frame.right;
  return sum;
}

TEST(Mixer, PlaybackStartsOnceFortyMillisecondsAreBuffered) {
  Fixture f;
  f.receive(0, live_packets()[0]);
  EXPECT_EQ(energy(f.mix()), 0.0);
  EXPECT_FALSE(f.stream().playing);
  f.receive(2, live_packets()[1]);
  const auto block = f.mix();
  EXPECT_TRUE(f.stream().playing);
  EXPECT_GT(energy(block), 0.0);
  EXPECT_EQ(f.stream().cursor, 2U);
}

// This client's frame numbers go up by 2 per packet sent, not over the silence between spurts: a
// pause under a second is no jitter, and the next spurt starts once 40 ms are buffered again.
TEST(Mixer, APauseBetweenSpurtsIsNotCountedAsJitter) {
  Fixture f;
  for (std::uint64_t k = 0; k < 10; ++k) {
    f.receive(2 * k, live_packets()[k], k == 9);
    f.mix();
    f.mix();
  }
  for (int i = 0; i < 20 && (f.stream().playing || f.stream().output_ring.size() > 0); ++i) f.mix();
  ASSERT_FALSE(f.stream().playing);
  const Instant resumed = f.start + 790ms;  // 600 ms after the last packet
  f.receive(20, live_packets()[10], false, 1.0F, 7, 1, resumed);
  f.receive(22, live_packets()[11], false, 1.0F, 7, 1, resumed + 20ms);
  EXPECT_LT(f.stream().jitter.target_delay_ms(), 10.0F);
  f.mix();
  EXPECT_TRUE(f.stream().playing);
}

// A spurt of ten packets from frame `first`, 20 ms apart from the start, whose terminator has
// been played out.
void play_spurt_to_its_end(Fixture& f, std::uint64_t first = 0) {
  for (std::uint64_t k = 0; k < 10; ++k) {
    f.receive(first + 2 * k, live_packets()[k], k == 9, 1.0F, 7, 1, f.start + k * 20ms);
    f.mix();
    f.mix();
  }
  for (int i = 0; i < 20 && (f.stream().playing || f.stream().output_ring.size() > 0); ++i) f.mix();
  ASSERT_FALSE(f.stream().playing);
  ASSERT_TRUE(f.stream().queue.empty());
}

// Frame numbers go on rising across spurts, so a packet at or before a played terminator is a
// straggler of the run it closed; a pause of more than a second still lets a sender start over.
TEST(Mixer, PacketsOfARunItsTerminatorClosedAreDropped) {
  struct Case {
    std::uint64_t frame;
    bool terminator;
    std::chrono::milliseconds after_end;
    bool queued;
  };
  for (const Case c :
       {Case{16, false, 50ms, false}, Case{18, true, 50ms, false}, Case{4, false, 900ms, false},
        Case{20, false, 50ms, true}, Case{0, false, 1'500ms, true}}) {
    SCOPED_TRACE(c.frame);
    Fixture f;
    play_spurt_to_its_end(f);
    f.receive(c.frame, live_packets()[12], c.terminator, 1.0F, 7, 1, f.start + 190ms + c.after_end);
    EXPECT_EQ(f.stream().queue.contains(c.frame), c.queued);
    EXPECT_EQ(energy(f.mix()) > 0.0, c.queued && c.terminator);
  }
}

// Stragglers do not hold the stream open: a sender that starts again from frame 0 right away is
// heard once a second has passed since the run ended.
TEST(Mixer, SenderNumberingAfreshIsHeardAfterASecond) {
  Fixture f;
  play_spurt_to_its_end(f, 5'000);
  std::optional<std::chrono::milliseconds> heard;
  for (std::uint64_t k = 0; k < 100 && !heard; ++k) {
    const auto at = 240ms + k * 20ms;
    f.receive(2 * k, live_packets()[k % 40], false, 1.0F, 7, 1, f.start + at);
    if (!f.stream().queue.empty()) heard = at;
  }
  ASSERT_TRUE(heard.has_value());
  EXPECT_LE(*heard, 1'200ms);
}

// The straggler does not become the first sound of the next spurt.
TEST(Mixer, NextSpurtStartsAtItsOwnFirstPacket) {
  Fixture f;
  play_spurt_to_its_end(f);
  f.receive(16, live_packets()[8], false, 1.0F, 7, 1, f.start + 240ms);
  f.receive(20, live_packets()[10], false, 1.0F, 7, 1, f.start + 600ms);
  f.receive(22, live_packets()[11], false, 1.0F, 7, 1, f.start + 620ms);
  f.mix();
  ASSERT_TRUE(f.stream().playing);
  EXPECT_EQ(f.stream().cursor, 22U);  // 20 was the first packet played
}

TEST(Mixer, LoneTerminatorPlaysWithoutATail) {
  Fixture f;
  f.receive(0, live_packets()[0], true);
  EXPECT_GT(energy(f.mix()), 0.0);
  EXPECT_FALSE(f.stream().playing);
  EXPECT_GT(energy(f.mix()), 0.0);  // the second half of the 20 ms packet
  EXPECT_EQ(f.stream().output_ring.size(), 0U);
  EXPECT_EQ(energy(f.mix()), 0.0);
  EXPECT_FALSE(f.stream().faded_out);
}

TEST(Mixer, ElevenMissesEndInOneFadedTailAndTheNextPacketFadesIn) {
  Fixture f;
  f.receive(0, live_packets()[0]);
  f.receive(2, live_packets()[1]);
  std::vector<Block> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(f.mix());
  // Far ahead, once 0 and 2 are out of the queue (else the excess trim would drop them): the
  // gap stays open.
  f.receive(30, live_packets()[2]);
  do {
    blocks.push_back(f.mix());
  } while (blocks.size() < 40 && (f.stream().playing || f.stream().output_ring.size() > 0));
  ASSERT_FALSE(f.stream().playing);
  EXPECT_TRUE(f.stream().faded_out);
  // 0 and 2 decoded (4 blocks), ten concealed misses of 20 ms (20 blocks), one 10 ms tail.
  ASSERT_EQ(blocks.size(), 25U);
  const auto& tail = blocks.back();
  EXPECT_LT(std::abs(tail[479].left), 1e-3);
  EXPECT_EQ(f.stream().output_ring.size(), 0U);
  EXPECT_EQ(energy(f.mix()), 0.0);  // waiting: 30 alone is 20 ms buffered

  f.receive(32, live_packets()[3]);
  const auto resumed = f.mix();
  EXPECT_TRUE(f.stream().playing);
  EXPECT_FALSE(f.stream().faded_out);
  // Faded in: the first frame is at a gain of about 1e-5, the block's end at full level.
  EXPECT_LT(std::abs(resumed[0].left), 1e-4);
  EXPECT_GT(energy(resumed), 0.0);
}

// Every reading moves the clock on by 3 ms: a full-quality concealment costs 3 ms, so it fits
// the 4 ms budget only while the remembered cost is at most 1 ms, and each skipped attempt
// takes a quarter off.
class SteppingClock final : public MixerClock {
 public:
  Instant now() noexcept override { return at += 3ms; }
  Instant at{};
};

TEST(Mixer, ConcealmentCostDecaysUntilFullQualityFitsTheBudgetAgain) {
  SteppingClock clock;
  Mixer mixer(clock);
  const Instant start{};
  const auto receive = [&](std::uint64_t frame, const Bytes& data) {
    ASSERT_TRUE(mixer.receive({7, 1, frame, data, false, 1.0F}, start + frame * 10ms));
  };
  receive(0, live_packets()[0]);
  receive(2, live_packets()[1]);
  std::vector<std::int64_t> costs;
  for (int i = 0; i < 30; ++i) {
    if (i == 3) receive(30, live_packets()[2]);
    Block block{};
    mixer.mix(block);
    const auto cost = mixer.concealment_cost().count();
    if (costs.empty() ? cost != 0 : cost != costs.back()) costs.push_back(cost);
  }
  // Ten concealed gaps and the closing tail.
  EXPECT_EQ(costs, (std::vector<std::int64_t>{3'000'000, 2'250'000, 1'687'500, 1'265'625, 949'218,
                                              3'000'000, 2'250'000, 1'687'500, 1'265'625, 949'218,
                                              3'000'000}));
}

TEST(Mixer, MissingPacketIsRecoveredFromTheNextPacketsForwardErrorCorrection) {
  const auto& packets = live_packets();
  std::size_t with_lbrr = 0;
  for (const auto& p : packets) with_lbrr += has_lbrr(p) ? 1 : 0;
  if (with_lbrr < 8) GTEST_SKIP() << "the live encoder made no in-band FEC";

  struct Case {
    const char* name;
    std::uint64_t next;  // the only packet after the missing frame 6 (and one more after it)
    std::size_t concealed;
  };
  for (const Case c :
       {Case{"two frames from packet 8", 8, 960}, Case{"one frame from packet 7", 7, 480}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.receive(0, packets[3]);
    f.receive(2, packets[4]);
    f.receive(4, packets[5]);
    f.receive(c.next, packets[7]);
    f.receive(c.next + 2, packets[8]);

    int error = 0;
    ::OpusDecoder* reference = opus_decoder_create(48'000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    opus_decoder_ctl(reference, OPUS_SET_PHASE_INVERSION_DISABLED(1));
    std::vector<float> expected;
    const auto decode = [&](const Bytes& p, int samples, int fec) {
      std::vector<float> pcm(2 * static_cast<std::size_t>(samples));
      ASSERT_EQ(opus_decode_float(reference, p.data(), static_cast<opus_int32>(p.size()),
                                  pcm.data(), samples, fec),
                samples);
      expected.insert(expected.end(), pcm.begin(), pcm.end());
    };
    decode(packets[3], 960, 0);
    decode(packets[4], 960, 0);
    decode(packets[5], 960, 0);
    decode(packets[7], static_cast<int>(c.concealed), 1);
    decode(packets[7], 960, 0);
    decode(packets[8], 960, 0);
    opus_decoder_destroy(reference);

    std::vector<float> played;
    while (played.size() < expected.size()) {
      const auto block = f.mix();
      for (const auto& frame : block) {
        played.push_back(static_cast<float>(frame.left));
        played.push_back(static_cast<float>(frame.right));
      }
    }
    played.resize(expected.size());
    EXPECT_EQ(played, expected);
  }
}

TEST(Mixer, RefusesMalformedPacketsAndExcessStreams) {
  Fixture f;
  Bytes oversized = live_packets()[0];
  oversized.resize(1'025, 0);
  const Bytes short_frame{0x80};  // CELT 2.5 ms, code 0
  const float nan = std::numeric_limits<float>::quiet_NaN();
  f.receive(0, oversized);
  f.receive(0, short_frame);
  f.receive(0, live_packets()[0], false, nan);
  f.receive(0, Bytes{});
  EXPECT_EQ(f.mixer.stream_count(), 0U);

  for (std::uint32_t slot = 0; slot < 65; ++slot)
    f.receive(0, live_packets()[0], false, 1, 1, slot);
  EXPECT_EQ(f.mixer.stream_count(), 64U);
  EXPECT_FALSE(f.mixer.has_stream({1, 64}));
  for (std::uint32_t slot = 0; slot < 65; ++slot)
    f.receive(0, live_packets()[0], false, 1, 2, slot);
  EXPECT_EQ(f.mixer.stream_count(), 128U);
  f.receive(0, live_packets()[0], false, 1, 3, 0);
  EXPECT_FALSE(f.mixer.has_stream({3, 0}));
  // Existing streams still take packets.
  f.receive(2, live_packets()[1], false, 1, 1, 5);
  EXPECT_EQ(f.stream(1, 5).queue.size(), 2U);
}

TEST(Mixer, QueueDropsLateDuplicateAndExcessPackets) {
  Fixture f;
  f.receive(10, live_packets()[0]);
  f.receive(10, live_packets()[1]);
  EXPECT_EQ(f.stream().queue.size(), 1U);
  f.receive(std::uint64_t{1} << 63, live_packets()[1]);
  EXPECT_EQ(f.stream().queue.size(), 1U);
  for (std::uint64_t i = 1; i <= 64; ++i)
    f.receive(10 + 2 * i, live_packets()[1], false, 1, 7, 1, f.start + 100ms);
  EXPECT_EQ(f.stream().queue.size(), 64U);
  EXPECT_EQ(f.stream().queue.lowest().frame, 12U);  // the 65th pushed out the lowest
}

TEST(Mixer, VolumeIsLimitedToZeroToFour) {
  for (const auto& [volume, gain] : {std::pair{7.0F, 4.0F}, std::pair{-1.0F, 0.0F}}) {
    Fixture plain;
    Fixture loud;
    plain.receive(0, live_packets()[0], true);
    loud.receive(0, live_packets()[0], true, volume);
    const auto a = plain.mix();
    const auto b = loud.mix();
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      ASSERT_DOUBLE_EQ(b[i].left, static_cast<double>(static_cast<float>(a[i].left) * gain));
    }
  }
}

TEST(Mixer, IdleStreamsGoAfterFiveSecondsAndRemovalIsBySlot) {
  Fixture f;
  f.receive(0, live_packets()[0], true, 1, 7, 1, f.start);
  f.receive(0, live_packets()[0], true, 1, 7, 2, f.start + 100ms);
  f.receive(0, live_packets()[0], true, 1, 8, 2, f.start);
  f.mixer.remove_idle(f.start + 4'900ms);
  EXPECT_EQ(f.mixer.stream_count(), 3U);
  f.mixer.remove_idle(f.start + 5s);
  EXPECT_EQ(f.mixer.stream_count(), 1U);
  EXPECT_TRUE(f.mixer.has_stream({7, 2}));
  f.mixer.remove_idle(f.start);  // its last arrival lies after this time
  EXPECT_TRUE(f.mixer.has_stream({7, 2}));

  Fixture g;
  g.receive(0, live_packets()[0], false, 1, 7, 1);
  g.receive(0, live_packets()[0], false, 1, 7, 2);
  g.receive(0, live_packets()[0], false, 1, 9, 2);
  g.mixer.remove_slot(2);
  EXPECT_TRUE(g.mixer.has_stream({7, 1}));
  EXPECT_FALSE(g.mixer.has_stream({7, 2}));
  EXPECT_FALSE(g.mixer.has_stream({9, 2}));
}

// Muting a speaker for oneself: its queued and decoded audio goes at the command, ending in one
// 10 ms fade from where playback stood; the speaker of the same session on another server and the
// other speakers play on exactly as if it had never been there.
TEST(Mixer, SilencingASpeakerDropsItsAudioAtOnceAndLeavesTheOthersAsTheyWere) {
  struct Speaker {
    std::uint32_t session;
    std::uint32_t slot;
  };
  const Speaker muted{7, 1};
  const std::vector<Speaker> others{{8, 1}, {7, 2}};
  Fixture both;
  Fixture without;
  for (std::uint64_t k = 0; k < 10; ++k) {
    both.receive(2 * k, live_packets()[k], false, 1.0F, muted.session, muted.slot);
    for (const Speaker s : others) {
      both.receive(2 * k, live_packets()[k + 10], false, 1.0F, s.session, s.slot);
      without.receive(2 * k, live_packets()[k + 10], false, 1.0F, s.session, s.slot);
    }
  }
  for (int i = 0; i < 3; ++i) {
    both.mix();
    without.mix();
  }
  ASSERT_TRUE(both.stream(muted.session, muted.slot).playing);
  ASSERT_GE(both.stream(muted.session, muted.slot).queue.size(), 6U);

  both.mixer.silence({muted.session, muted.slot});
  const auto& stream = both.stream(muted.session, muted.slot);
  EXPECT_TRUE(stream.queue.empty());
  EXPECT_FALSE(stream.playing);
  EXPECT_LE(stream.output_ring.size(), kBlockFrames);
  for (const Speaker s : others) {
    EXPECT_EQ(both.stream(s.session, s.slot).queue.size(),
              without.stream(s.session, s.slot).queue.size());
  }
  // The one faded block: the muted speaker's share falls to silence by its end.
  const Block faded = both.mix();
  const Block rest = without.mix();
  double tail = 0.0;
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    tail += std::abs(faded[i].left - rest[i].left);
  }
  EXPECT_GT(tail, 0.0);
  EXPECT_LT(std::abs(faded[479].left - rest[479].left), 1e-4);
  for (int i = 0; i < 12; ++i) {
    const Block a = both.mix();
    const Block b = without.mix();
    for (std::size_t j = 0; j < kBlockFrames; ++j) {
      ASSERT_EQ(a[j].left, b[j].left) << i << " " << j;
      ASSERT_EQ(a[j].right, b[j].right) << i << " " << j;
    }
  }

  // Heard again (unmuted): the next packet is a new stream's first, played once 40 ms wait.
  both.receive(40, live_packets()[20], false, 1.0F, muted.session, muted.slot);
  EXPECT_EQ(both.stream(muted.session, muted.slot).queue.size(), 1U);
  both.receive(42, live_packets()[21], false, 1.0F, muted.session, muted.slot);
  both.mix();
  EXPECT_TRUE(both.stream(muted.session, muted.slot).playing);
  EXPECT_EQ(both.stream(muted.session, muted.slot).cursor, 42U);
}

// A sender's 20 ms packets arriving every `period`, mixed every 10 ms for `seconds`: the audio
// queued after each mix (ms from the play cursor to the end of the newest packet) and whether the
// stream ever stopped.
struct DriftRun {
  std::vector<double> queued_ms;
  bool stopped = false;
};

DriftRun run_drift(std::chrono::microseconds period, bool paired, bool continuous_tone, int seconds,
                   std::chrono::milliseconds stall = 0ms) {
  auto encoder = codec::OpusEncoder::create(codec::kVoiceEncoder);
  EXPECT_TRUE(encoder.has_value());
  ManualMixerClock clock;
  Mixer mixer(clock);
  const Instant start = clock.at;
  std::array<std::uint8_t, 1'275> buffer{};
  std::vector<float> pcm(960);
  DriftRun run;
  bool started = false;
  std::uint64_t sent = 0;
  const auto duration = std::chrono::seconds(seconds);
  auto next_mix = start + 10ms;
  for (;;) {
    // Paired arrivals: every other packet waits for the next one.
    const auto due = start + period * (paired ? (sent | 1) : sent);
    if (due < next_mix && start + period * sent < start + duration) {
      clock.at = due;
      for (std::size_t i = 0; i < pcm.size(); ++i) {
        const std::size_t n = sent * 960 + i;
        const double t = static_cast<double>(n) / 48'000.0;
        const bool on = continuous_tone || n % 28'800 < 4'800;  // 100 ms beeps every 600 ms
        pcm[i] =
            on ? static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1'000.0 * t)) : 0.0F;
      }
      const auto size = encoder->encode(pcm, buffer);
      EXPECT_TRUE(size.has_value());
      const Bytes data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));
      EXPECT_TRUE(mixer.receive({7, 1, 2 * sent, data, false, 1.0F}, clock.at).has_value());
      ++sent;
      continue;
    }
    if (next_mix >= start + duration) break;
    clock.at = next_mix;
    Block block{};
    mixer.mix(block);
    next_mix += 10ms;
    // The device pausing once, 5 s in (a graph that skipped its cycles).
    if (next_mix == start + 5s) next_mix += stall;
    const auto* found = mixer.stream({7, 1});
    if (found == nullptr) continue;
    const auto& stream = *found;
    if (stream.playing) started = true;
    if (started && !stream.playing) run.stopped = true;
    if (!started) continue;
    run.queued_ms.push_back(
        stream.queue.empty() || !stream.cursor
            ? 0.0
            : static_cast<double>(stream.queue.highest().frame + stream.spacing - *stream.cursor) *
                  10.0);
  }
  return run;
}

TEST(Mixer, QueuedAudioStaysNearTheTargetWhenTheSendersClockRunsFast) {
  struct Case {
    const char* name;
    std::chrono::microseconds period;
    bool paired;
    bool tone;
    std::chrono::milliseconds stall;
    double most_ms;   // the most audio queued over the run's second half
    double least_ms;  // and the least
  };
  // A sender 1 % fast fills 200 ms more in 20 s; the trim alone lets 160 ms stand (the 40 ms
  // target and 120 ms). A device pausing 200 ms leaves 200 ms more queued, drained within
  // seconds. At exactly the device's pace nothing is left out: the queue keeps its 20 ms, and
  // packets coming in pairs never let the stream run dry.
  for (const Case c :
       {Case{"beeps, 1 % fast", 19'800us, false, false, 0ms, 60.0, 0.0},
        Case{"a steady tone, 1 % fast", 19'800us, false, true, 0ms, 60.0, 0.0},
        Case{"beeps, 3 % fast", 19'400us, false, false, 0ms, 80.0, 0.0},
        Case{"beeps, the device pausing 200 ms", 20'000us, false, false, 200ms, 40.0, 20.0},
        Case{"beeps at the device's pace", 20'000us, false, false, 0ms, 20.0, 20.0},
        Case{"beeps in pairs at the device's pace", 20'000us, true, false, 0ms, 20.0, 0.0}}) {
    SCOPED_TRACE(c.name);
    const DriftRun run = run_drift(c.period, c.paired, c.tone, 20, c.stall);
    ASSERT_GT(run.queued_ms.size(), 1'000U);
    EXPECT_FALSE(run.stopped);
    const std::vector<double> second_half(run.queued_ms.begin() + run.queued_ms.size() / 2,
                                          run.queued_ms.end());
    EXPECT_LE(std::ranges::max(second_half), c.most_ms);
    EXPECT_GE(std::ranges::min(second_half), c.least_ms);
  }
}

// A packet numbered far ahead stands alone after the trim, so the queue reads as ~10^19 ms deep:
// the drain asks for no more packets than a queue can hold.
TEST(Mixer, AFarFuturePacketKeepsTheDrainBounded) {
  auto encoder = codec::OpusEncoder::create(codec::kVoiceEncoder);
  ASSERT_TRUE(encoder.has_value());
  encoder->set_bitrate(24'000);  // 120 ms within the packet size limit
  const std::vector<float> pcm(kMaxDecodeFrames, 0.0F);
  std::array<std::uint8_t, kMaxPacketBytes> buffer{};
  const auto size = encoder->encode(pcm, buffer);
  ASSERT_TRUE(size.has_value());
  const Bytes packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size));

  Fixture f;
  f.receive(0, packet);
  f.receive(12, packet);
  f.mix();
  ASSERT_EQ(f.stream().spacing, 12U);
  f.receive(24, packet);
  f.receive(36, packet);
  f.receive(std::uint64_t{1} << 62, packet, false, 1.0F, 7, 1, f.start + 370ms);
  for (std::uint32_t call = 0; call < 3 * kDrainWindowCalls; ++call) {
    f.mix();
    ASSERT_LE(f.stream().drain_due, kMaxQueued) << call;
  }
  ASSERT_TRUE(f.stream().playing);
  EXPECT_GT(f.stream().drain_due, 0U);  // the window did see the surplus
}

TEST(MixerStream, PlaysLikeTheMixerAndDropsItsPendingPackets) {
  Fixture reference;
  ManualMixerClock clock;
  MixerStream stream(0, clock);
  for (std::uint64_t i = 0; i < 4; ++i) {
    reference.receive(2 * i, live_packets()[i]);
    push_packet(stream, {live_packets()[i], 2 * i, 0, 1.0F, false}, reference.start + 2 * i * 10ms);
  }
  for (int block = 0; block < 4; ++block) {
    Block mixed{};
    mix_block(stream, mixed);
    const auto expected = reference.mix();
    for (std::size_t i = 0; i < kBlockFrames; ++i) ASSERT_EQ(mixed[i].left, expected[i].left);
  }
  EXPECT_EQ(stream.pending(), 2U);
  stream.clear_pending();
  EXPECT_EQ(stream.pending(), 0U);

  MixerStream idle(0, clock);
  push_packet(idle, {live_packets()[0], 0, 0, 1.0F, false}, reference.start);
  prune_stream(idle, reference.start + 4'900ms);
  EXPECT_EQ(idle.pending(), 1U);
  prune_stream(idle, reference.start + 5s);
  EXPECT_EQ(idle.pending(), 0U);
}

}  // namespace
}  // namespace marvek::media_worker::mixer
