/*
 * Checks the synthesised bank against fixed targets and a separate loudness meter, then drives
 * SoundPlayer through queueing, fading, slot reuse and expiry. The tests share one bank, but each
 * makes its own players and passes made-up times, so nothing waits on a real clock. Expected
 * samples come from the bank itself, scaled by the volume.
 */
#include "media-worker/sounds/sounds.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace marvek::media_worker::sounds {
namespace {

using namespace std::chrono_literals;
using Block = std::array<double, kBlockSamples>;

const SoundBank& bank() {
  static const SoundBank made = synthesize_sounds();
  return made;
}

// libebur128's momentary loudness, read every millisecond over the sound and 400 ms of silence.
double ebur128_momentary_max(const std::vector<float>& sound) {
  // ebur128_destroy takes the address of the pointer, so the deleter passes that of its own copy.
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
      ebur128_init(1, 48'000, EBUR128_MODE_M), [](ebur128_state* s) { ebur128_destroy(&s); });
  std::vector<float> padded = sound;
  padded.resize(sound.size() + 19'200, 0.0F);
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t at = 0; at < padded.size(); at += 48) {
    const std::size_t n = std::min<std::size_t>(48, padded.size() - at);
    EXPECT_EQ(ebur128_add_frames_float(state.get(), padded.data() + at, n), EBUR128_SUCCESS);
    double momentary = 0.0;
    EXPECT_EQ(ebur128_loudness_momentary(state.get(), &momentary), EBUR128_SUCCESS);
    largest = std::max(largest, momentary);
  }
  return largest;
}

TEST(Sounds, EverySoundEndsInSilenceAtItsLoudnessTarget) {
  // These repeat the recipe table by kind, so a change there must be made here too.
  const std::array<double, kKinds> targets{-25, -25, -25, -25, -25, -25,
                                           -25, -25, -33, -33, -25, -23};
  const std::array<std::size_t, kKinds> lengths{38'400, 36'000, 19'200, 19'200, 12'000, 12'000,
                                                15'360, 15'360, 4'800,  4'800,  16'800, 19'200};
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    SCOPED_TRACE(kind);
    const auto& sound = bank()[kind];
    ASSERT_EQ(sound.size(), lengths[kind]);
    EXPECT_EQ(sound.back(), 0.0F);
    // The wider tolerance is for a separate meter read only once a millisecond; the next check
    // uses the normaliser's own measure, where rounding to float is the main difference.
    EXPECT_NEAR(ebur128_momentary_max(sound), targets[kind], 0.1);
    EXPECT_NEAR(max_window_loudness(sound), targets[kind], 0.01);
    for (const float sample : sound) ASSERT_LT(std::abs(sample), 1.0F);
  }
}

struct Player {
  Instant start{};
  SoundPlayer player{bank()};
  // Mixing adds to what is there, so each call starts from a zeroed block.
  Block mix(Instant at) {
    Block block{};
    player.mix_sounds(block, at);
    return block;
  }
  // 99 marks a free slot, as no valid kind goes past 11.
  std::vector<std::uint32_t> kinds() const {
    std::vector<std::uint32_t> out;
    for (const auto& slot : player.slots()) out.push_back(slot ? slot->kind : 99U);
    return out;
  }
};

TEST(Sounds, PartnersAndRepeatsFadeOutThePlayingSound) {
  for (const auto& [first, second] : {std::pair{4U, 5U}, std::pair{4U, 4U}}) {
    SCOPED_TRACE(second);
    Player p;
    p.player.queue_sound(first, 1.0F, p.start);
    // Plays 480 samples, so the next request finds a started sound to fade instead of a waiting
    // one to drop.
    p.mix(p.start);
    p.player.queue_sound(second, 1.0F, p.start + 10ms);
    EXPECT_EQ(p.player.slots()[0]->fade, kFadeSamples);
    EXPECT_EQ(p.kinds(), (std::vector<std::uint32_t>{first, second, 99, 99, 99, 99}));
    const auto block = p.mix(p.start + 10ms);
    // The fade lasts 240 samples: past it only the new sound sounds, from its start.
    for (std::size_t i = 240; i < kBlockSamples; ++i) {
      ASSERT_DOUBLE_EQ(block[i], bank()[second][i]) << i;
    }
    // The 240-sample fade fits in one block, so slot 0 is already free.
    EXPECT_EQ(p.kinds(), (std::vector<std::uint32_t>{99, second, 99, 99, 99, 99}));
  }
}

TEST(Sounds, WaitingPartnerIsDroppedWithoutASound) {
  Player p;
  p.player.queue_sound(2, 1.0F, p.start);
  p.player.queue_sound(3, 0.5F, p.start);
  // Kind 2 had played nothing, so its slot was cleared and taken again by kind 3.
  EXPECT_EQ(p.kinds(), (std::vector<std::uint32_t>{3, 99, 99, 99, 99, 99}));
  const auto block = p.mix(p.start);
  for (std::size_t i = 0; i < kBlockSamples; ++i) {
    ASSERT_DOUBLE_EQ(block[i], bank()[3][i] * 0.5);
  }
}

TEST(Sounds, SeventhSoundReplacesTheSlotThatPlayedMost) {
  Player p;
  for (const std::uint32_t kind : {0U, 2U, 4U, 6U, 8U, 10U, 11U}) {
    p.player.queue_sound(kind, 1.0F, p.start);
  }
  // All six slots tie at 0 samples played, and the tie goes to the last one: 11 replaces 10, which
  // isn't its partner.
  EXPECT_EQ(p.kinds(), (std::vector<std::uint32_t>{0, 2, 4, 6, 8, 11}));

  Player q;
  q.player.queue_sound(0, 1.0F, q.start);
  q.mix(q.start);
  q.mix(q.start);  // slot 0 has played 960 samples
  for (const std::uint32_t kind : {2U, 4U, 6U, 8U, 10U}) q.player.queue_sound(kind, 1, q.start);
  q.mix(q.start);
  // Slot 0 now stands at 1440 samples against 480 for the others, so it is the one replaced.
  q.player.queue_sound(11, 1.0F, q.start);
  EXPECT_EQ(q.kinds(), (std::vector<std::uint32_t>{11, 2, 4, 6, 8, 10}));
  EXPECT_EQ(q.player.slots()[0]->played_samples, 0U);
}

TEST(Sounds, VolumesAndTheStartWindow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float ignored : {0.0F, -1.0F, nan}) {
    Player p;
    p.player.queue_sound(10, ignored, p.start);
    EXPECT_EQ(p.kinds(), (std::vector<std::uint32_t>{99, 99, 99, 99, 99, 99}));
  }
  Player loud;
  loud.player.queue_sound(10, 1.5F, loud.start);
  EXPECT_EQ(loud.player.slots()[0]->volume, 1.0F);
  Player past;
  past.player.queue_sound(12, 1.0F, past.start);
  EXPECT_EQ(past.kinds(), (std::vector<std::uint32_t>{99, 99, 99, 99, 99, 99}));

  // No device for more than 2 s: never played, even when blocks come again.
  Player late;
  late.player.queue_sound(10, 1.0F, late.start);
  const auto block = late.mix(late.start + 2'001ms);
  EXPECT_EQ(block, Block{});
  EXPECT_EQ(late.kinds(), (std::vector<std::uint32_t>{99, 99, 99, 99, 99, 99}));
  Player in_time;
  in_time.player.queue_sound(10, 1.0F, in_time.start);
  // The limit itself still counts as in time, as only a longer wait drops the sound.
  EXPECT_NE(in_time.mix(in_time.start + 2s), Block{});
}

TEST(Sounds, SoundPlaysToItsEndAndFreesItsSlot) {
  Player p;
  p.player.queue_sound(8, 0.25F, p.start);
  std::vector<double> played;
  while (p.player.slots()[0]) {
    // The same time can be passed throughout: the start window no longer applies once a sound has
    // begun.
    const auto block = p.mix(p.start);
    played.insert(played.end(), block.begin(), block.end());
  }
  // 4800 samples are exactly ten blocks of 480, so no silent remainder is counted.
  ASSERT_EQ(played.size(), 4'800U);
  for (std::size_t i = 0; i < played.size(); ++i) {
    ASSERT_DOUBLE_EQ(played[i], bank()[8][i] * 0.25);
  }
}

}  // namespace
}  // namespace marvek::media_worker::sounds
