/*
 * Checks the voice rules at their limits, mostly with a value on each side of a threshold. The
 * functions keep no state, so the cases are independent; only the frame counter is carried across
 * a call. Times are built from a fixed point, so no test waits on a real clock.
 */
#include "client/native/server/voice_rules.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace marvek::client::native {
namespace {

TEST(VoiceRules, EffectiveBitrateFollowsTheServersRoom) {
  // Columns are setting, bandwidth and expected result. At 30,000 exactly 6,000 is left, which
  // still counts; at 152,000 the room equals the cap of 128,000. The settings 32,000 and 512,000
  // show the clamp at both ends.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {128'000, 72'000, 48'000},   {128'000, 29'000, 0},
      {128'000, 30'000, 6'000},    {128'000, 0, 0},
      {32'000, 200'000, 64'000},   {512'000, 1'000'000, 256'000},
      {128'000, 152'000, 128'000},
  };
  for (const auto& [setting, bandwidth, expected] : cases) {
    EXPECT_EQ(effective_bitrate(setting, bandwidth), expected) << setting << " at " << bandwidth;
  }
}

TEST(VoiceRules, LossHintAndWhenItMoves) {
  // No packets at all gives the lowest hint, 1, like a loss of zero percent.
  EXPECT_EQ(loss_hint(0, 0), 1);
  EXPECT_EQ(loss_hint(90, 10), 10);
  EXPECT_EQ(loss_hint(10, 90), 30);
  EXPECT_EQ(loss_hint(0xFFFF'FFFFU, 0xFFFF'FFFFU), 30);  // the total saturates
  // A difference of 2 is held back and one of 3 passes, in either direction.
  EXPECT_FALSE(loss_hint_moved(5, 7));
  EXPECT_TRUE(loss_hint_moved(5, 8));
  EXPECT_TRUE(loss_hint_moved(5, 2));
}

TEST(VoiceRules, FrameLimitIsOneFrameAtMost960Bytes) {
  EXPECT_EQ(voice_frame_limit(48'000), 120u);
  EXPECT_EQ(voice_frame_limit(256'000), 640u);
  EXPECT_EQ(voice_frame_limit(6'000), 15u);
  EXPECT_EQ(voice_frame_limit(1'000'000), 960u);
}

TEST(VoiceRules, AVoicePacketPassesOnlyWhenEveryCheckHolds) {
  // The default gate is muted and has bitrate 0, so both must be changed before anything can pass.
  VoiceGate open;
  open.revision = 9;
  open.self_mute = false;
  open.effective = 48'000;
  const VoicePacket fits{Bytes(120, 1), 9, false};
  EXPECT_TRUE(voice_packet_passes(open, fits));
  // 48,000 allows 120 bytes, so 121 is one too many.
  EXPECT_FALSE(voice_packet_passes(open, VoicePacket{Bytes(121, 1), 9, false}));
  EXPECT_FALSE(voice_packet_passes(open, VoicePacket{Bytes(120, 1), 8, false}));
  // The terminator flag does not excuse an empty packet.
  EXPECT_FALSE(voice_packet_passes(open, VoicePacket{Bytes{}, 9, true}));
  // Changes one field on a copy of the open gate, so each refusal below has a single cause.
  auto with = [&](auto change) {
    VoiceGate gate = open;
    change(gate);
    return voice_packet_passes(gate, fits);
  };
  EXPECT_FALSE(with([](VoiceGate& g) { g.voice_allowed = false; }));
  EXPECT_FALSE(with([](VoiceGate& g) { g.self_mute = true; }));
  EXPECT_FALSE(with([](VoiceGate& g) { g.self_deaf = true; }));
  EXPECT_FALSE(with([](VoiceGate& g) { g.mute_unread = true; }));
  EXPECT_FALSE(with([](VoiceGate& g) { g.push_to_mute = true; }));
  EXPECT_FALSE(with([](VoiceGate& g) { g.audio_test = true; }));
  EXPECT_FALSE(with([](VoiceGate& g) { g.effective = 5'999; }));

  // The frame carries the counter's value from before the call, 4, and the counter moves on to 6.
  std::uint64_t counter = 4;
  const auto frame = voice_frame(VoicePacket{Bytes(3, 7), 9, true}, counter);
  EXPECT_EQ(counter, 6u);
  const auto& sent = std::get<session::connection::command::SendVoiceFrame>(frame.value);
  EXPECT_EQ(sent.frame_number, 4u);
  EXPECT_TRUE(sent.terminator);
  EXPECT_EQ(sent.target_id, 0u);
}

TEST(VoiceRules, SelfMuteCuesAndForcedMute) {
  // Deafening while muted, undeafening with mute kept, unmuting.
  EXPECT_EQ(apply_self_mute(true, false, true, true, false).cue, SoundCue::Deafened);
  EXPECT_EQ(apply_self_mute(true, true, true, false, false).cue, SoundCue::Undeafened);
  EXPECT_EQ(apply_self_mute(true, false, false, false, false).cue, SoundCue::Unmuted);
  EXPECT_EQ(apply_self_mute(false, false, true, false, false).cue, SoundCue::Muted);
  EXPECT_EQ(apply_self_mute(true, false, true, false, false).cue, SoundCue::None);
  // Unmuting when voice is impossible keeps the mute and draws two revisions.
  const MuteChange forced = apply_self_mute(true, false, false, false, true);
  // The mute was on before and is forced to stay on, so nothing audible changes and no cue is due.
  EXPECT_TRUE(forced.self_mute);
  EXPECT_EQ(forced.revision_bumps, 2);
  EXPECT_EQ(forced.cue, SoundCue::None);
  EXPECT_EQ(apply_self_mute(true, false, false, false, false).revision_bumps, 1);
  EXPECT_TRUE(apply_self_mute(false, false, false, true, false).self_mute);  // deaf means muted
}

TEST(VoiceRules, OnlyClearingAMuteWaitsBehindCommands) {
  EXPECT_TRUE(clears_mute(true, false, false, false));
  // Mute stays set here, but the deafen is lifted, which is enough.
  EXPECT_TRUE(clears_mute(true, true, true, false));
  EXPECT_FALSE(clears_mute(false, false, true, false));
  // Adding a deafen to a mute clears nothing.
  EXPECT_FALSE(clears_mute(true, false, true, true));
}

TEST(VoiceRules, TalkersExpireAfterMoreThan280Ms) {
  using namespace std::chrono_literals;
  const std::chrono::steady_clock::time_point t0{std::chrono::hours(1)};
  // Session 3 lies in the future at every time checked, so it never expires. At 282 ms session 2
  // is 281 ms old and joins session 1.
  const std::map<std::uint32_t, std::chrono::steady_clock::time_point> talking = {
      {1, t0}, {2, t0 + 1ms}, {3, t0 + 10s}};
  EXPECT_TRUE(expired_talkers(talking, t0 + 280ms).empty());
  EXPECT_EQ(expired_talkers(talking, t0 + 281ms), std::vector<std::uint32_t>{1});
  // One nanosecond over the limit is enough, so the elapsed time is not rounded to milliseconds
  // first.
  EXPECT_EQ(expired_talkers(talking, t0 + 280ms + 1ns), std::vector<std::uint32_t>{1});
  EXPECT_EQ(expired_talkers(talking, t0 + 282ms), (std::vector<std::uint32_t>{1, 2}));
}

TEST(VoiceRules, EndToEndSenderNameIsCutAtACharacterBoundary) {
  // 15 ASCII bytes then "é" (2 bytes): byte 16 continues the character, so the cut is at 15.
  const std::string name = std::string(15, 'a') + "\xC3\xA9";
  EXPECT_EQ(end_to_end_sender_name(name, "id"), std::string(15, 'a') + " \xC2\xB7 id");
  // The 16-byte limit holds for the name alone; separator and identity come on top.
  EXPECT_EQ(end_to_end_sender_name(std::string(20, 'b'), "x"),
            std::string(16, 'b') + " \xC2\xB7 x");
  EXPECT_EQ(end_to_end_sender_name("short", "x"), "short \xC2\xB7 x");
  EXPECT_EQ(end_to_end_sender_name("", ""), "Encrypted member");
}

}  // namespace
}  // namespace marvek::client::native
