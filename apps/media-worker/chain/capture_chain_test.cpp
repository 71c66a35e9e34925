// The chain's own rules against fake stages: thresholds, hysteresis and hangover, the
// push-to-talk hold, the soft clipper, the gain ceiling under strong echo and what a new
// configuration keeps.

#include "media-worker/chain/capture_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "media-worker/testing/fake_stages.hpp"

namespace marvek::media_worker::chain {
namespace {

using ipc::media::AudioSettings;
using ipc::media::TransmitMode;
using testing::FakeStages;

// The defaults give thresholds of 0.4 and 0.2 and no gain stage, so blocks take the soft-clipping
// path unless a test asks for gain.
AudioSettings settings_with(TransmitMode mode, float sensitivity = 0.5f, bool gain = false) {
  AudioSettings s;
  s.transmit = mode;
  s.vad_sensitivity = sensitivity;
  s.automatic_gain = gain;
  return s;
}

// The chain keeps a pointer to the fakes, so a test must declare its FakeStages before the chain.
// It can then turn the knobs between blocks.
CaptureChain make(FakeStages& stages, const AudioSettings& s, std::uint32_t channels = 1) {
  return CaptureChain::create(s, true, channels, stages).value();
}

std::vector<float> constant(float value) { return std::vector<float>(kBlockSamples, value); }

// A constant block has an RMS equal to its value, so 0.1 enters at -20 dBFS, well above the -60 dB
// gate. The processed samples are dropped; tests that check them call process_block themselves.
BlockResult run(CaptureChain& chain, float value, bool ptt = false, bool echo_risk = false) {
  std::vector<float> block = constant(value);
  return chain.process_block(block, ptt, echo_risk);
}

TEST(SpeechThresholds, FollowTheSensitivityLine) {
  struct Case {
    float sensitivity;
    float on;
    float off;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Covers NaN, values clamped from both sides, the three corner points and the middle of each
  // segment. At 0.75 the on threshold is 0.4 - 0.3 * 2 * 0.25 = 0.25, and off is half of that.
  for (const Case& c : {Case{nan, 0.4f, 0.2f}, Case{2.0f, 0.1f, 0.05f}, Case{-1.0f, 0.9f, 0.45f},
                        Case{0.0f, 0.9f, 0.45f}, Case{0.25f, 0.65f, 0.325f}, Case{0.5f, 0.4f, 0.2f},
                        Case{0.75f, 0.25f, 0.125f}, Case{1.0f, 0.1f, 0.05f}}) {
    const SpeechThresholds t = speech_thresholds(c.sensitivity);
    EXPECT_NEAR(t.on, c.on, 1e-6) << c.sensitivity;
    EXPECT_NEAR(t.off, c.off, 1e-6) << c.sensitivity;
  }
}

TEST(CaptureChain, VoiceActivityUsesHysteresisAndTheEchoRiskRaise) {
  FakeStages stages;
  // Sensitivity 0: on 0.9 and off 0.45, raised by echo risk to 0.95 and 0.75.
  CaptureChain chain = make(stages, settings_with(TransmitMode::VoiceActivity, 0.0f));
  // 0.94 is above the plain on threshold of 0.9, so only the raise can refuse it.
  stages.knobs.p1 = 0.94f;
  EXPECT_FALSE(run(chain, 0.1f, false, true).transmitting);
  stages.knobs.p1 = 0.95f;
  EXPECT_TRUE(run(chain, 0.1f, false, true).transmitting);
  EXPECT_EQ(chain.vad_hangover(), 30u);
  // Transmitting now: the off threshold holds it, raised to 0.75 under echo risk.
  stages.knobs.p1 = 0.75f;
  EXPECT_TRUE(run(chain, 0.1f, false, true).transmitting);
  EXPECT_EQ(chain.vad_hangover(), 30u);
  stages.knobs.p1 = 0.74f;
  EXPECT_TRUE(run(chain, 0.1f, false, true).transmitting);  // hangover
  EXPECT_EQ(chain.vad_hangover(), 29u);
  // The combined probability is the smaller estimate; a probability equal to the threshold
  // starts transmission.
  stages.knobs.p1 = 1.0f;
  // Equals the off threshold without echo risk. The chain is still transmitting through its
  // hangover, so this block counts as speech and refills the counter from 29 to 30.
  stages.knobs.p2 = 0.45f;
  const BlockResult r = run(chain, 0.1f);
  EXPECT_FLOAT_EQ(r.speech_probability, 0.45f);
  EXPECT_EQ(chain.vad_hangover(), 30u);
}

TEST(CaptureChain, SilenceNeverStartsButHangoverCarriesIt) {
  FakeStages stages;
  CaptureChain chain = make(stages, settings_with(TransmitMode::VoiceActivity));
  const BlockResult silent = run(chain, 0.0f);
  // A zero block is first floored at 1e-12, which is -120 dB, and then raised to the -100 floor.
  EXPECT_EQ(silent.level_db, -100.0f);
  EXPECT_FALSE(silent.transmitting);
  EXPECT_TRUE(run(chain, 0.1f).transmitting);
  // The speech block sets the counter to 30 and each silent block takes one, so the 30th is still
  // sent and the 31st is not.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(run(chain, 0.0f).transmitting) << i;
  EXPECT_FALSE(run(chain, 0.0f).transmitting);
}

TEST(CaptureChain, ExactlyMinusSixtyDecibelsDoesNotStart) {
  FakeStages stages;
  AudioSettings s = settings_with(TransmitMode::VoiceActivity);
  s.noise_suppression = false;
  // Find the amplitude whose block measures exactly -60 dBFS on this machine's float maths.
  float amplitude = 0.000999f;
  float level = -100.0f;
  for (int i = 0; i < 100'000 && level < -60.0f; ++i) {
    CaptureChain probe = make(stages, s);
    level = run(probe, amplitude).level_db;
    if (level < -60.0f) amplitude = std::nextafter(amplitude, 1.0f);
  }
  ASSERT_EQ(level, -60.0f);
  CaptureChain chain = make(stages, s);
  EXPECT_FALSE(run(chain, amplitude).transmitting);
  float louder = amplitude;
  while (run(chain, louder).level_db == -60.0f) louder = std::nextafter(louder, 1.0f);
  // The chain above may have started transmitting during the search and would carry on by
  // hangover, so a new one has to show that this single block starts it.
  CaptureChain fresh = make(stages, s);
  EXPECT_TRUE(run(fresh, louder).transmitting);
}

TEST(SoftClip, BendsAboveTheKneeAndNeverPassesOne) {
  EXPECT_EQ(soft_clip(0.85f), 0.85f);
  EXPECT_EQ(soft_clip(-0.5f), -0.5f);
  EXPECT_NEAR(soft_clip(1.0f), 0.9642f, 0.00005f);
  EXPECT_NEAR(soft_clip(-1.0f), -0.9642f, 0.00005f);
  // The tanh argument is about 7.67, which leaves the result one float step below 1.
  EXPECT_EQ(soft_clip(2.0f), 0.99999994f);
  // Far above the knee the tanh is 1 in single precision: exactly full scale, never above.
  EXPECT_EQ(soft_clip(100.0f), 1.0f);
  EXPECT_EQ(soft_clip(-1e30f), -1.0f);
  for (float x = 0.86f; x < 1000.0f; x *= 1.01f) EXPECT_LE(soft_clip(x), 1.0f) << x;
}

TEST(CaptureChain, WithoutGainTheBlockIsSoftClippedAndCleaned) {
  FakeStages stages;
  AudioSettings s = settings_with(TransmitMode::Continuous);
  s.noise_suppression = false;
  CaptureChain chain = make(stages, s);
  // Samples exactly at the knee pass unchanged, so any difference comes from the three special
  // values. NaN passes the clipper as it is and becomes 0 in the final clean-up.
  std::vector<float> block = constant(0.85f);
  block[1] = 1.0f;
  block[2] = std::numeric_limits<float>::quiet_NaN();
  block[3] = -std::numeric_limits<float>::infinity();
  chain.process_block(block, false, false);
  EXPECT_EQ(block[0], 0.85f);
  EXPECT_NEAR(block[1], 0.9642f, 0.00005f);
  EXPECT_EQ(block[2], 0.0f);
  EXPECT_EQ(block[3], -1.0f);  // -inf clips to -1 before the final clean-up
  // A speech estimate that is not finite makes the probability 0.
  stages.knobs.p2 = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(run(chain, 0.1f).speech_probability, 0.0f);
}

TEST(CaptureChain, PushToTalkHoldsForTheReleaseDelay) {
  struct Case {
    std::uint32_t release_ms;
    int held;
  };
  // The delay is divided by 10 and rounded down, so 155 ms holds no longer than 150 ms. With 0 the
  // first released block is already silent.
  for (const Case& c : {Case{150, 15}, Case{155, 15}, Case{0, 0}, Case{2000, 200}}) {
    FakeStages stages;
    AudioSettings s = settings_with(TransmitMode::PushToTalk);
    s.ptt_release_ms = c.release_ms;
    CaptureChain chain = make(stages, s);
    EXPECT_FALSE(run(chain, 0.1f).transmitting);
    EXPECT_TRUE(run(chain, 0.1f, true).transmitting);
    // Counts the transmitted blocks after the release; the block that ends the loop is not
    // counted. The limit of 1000 ends the loop if the hold never runs out.
    int held = 0;
    while (held < 1000 && run(chain, 0.1f).transmitting) ++held;
    EXPECT_EQ(held, c.held) << c.release_ms;
  }
}

TEST(CaptureChain, ReconfigureKeepsCountersAndDecision) {
  FakeStages stages;
  CaptureChain chain = make(stages, settings_with(TransmitMode::VoiceActivity));
  EXPECT_TRUE(run(chain, 0.1f).transmitting);
  stages.knobs.p1 = 0.0f;
  // The speech block set the hangover to 30, and five blocks without speech leave 25.
  for (int i = 0; i < 5; ++i) run(chain, 0.1f);
  ASSERT_EQ(chain.vad_hangover(), 25u);
  ASSERT_TRUE(chain.reconfigure(settings_with(TransmitMode::VoiceActivity, 1.0f)));
  EXPECT_EQ(chain.vad_hangover(), 25u);
  EXPECT_TRUE(chain.transmitting());
  EXPECT_FLOAT_EQ(chain.thresholds().on, 0.1f);

  // The push-to-talk hold survives too, and so does the hangover while in the other mode.
  AudioSettings ptt = settings_with(TransmitMode::PushToTalk);
  ASSERT_TRUE(chain.reconfigure(ptt));
  EXPECT_TRUE(run(chain, 0.1f, true).transmitting);
  run(chain, 0.1f);
  run(chain, 0.1f);
  // The pressed block sets the hold to 15 and two released blocks leave 13.
  ASSERT_EQ(chain.ptt_hold(), 13u);
  ptt.vad_sensitivity = 0.9f;
  ASSERT_TRUE(chain.reconfigure(ptt));
  EXPECT_EQ(chain.ptt_hold(), 13u);
  // Push-to-talk blocks do not touch the voice hangover, so it still has its value from before the
  // mode change.
  EXPECT_EQ(chain.vad_hangover(), 25u);
  EXPECT_EQ(stages.knobs.gain_stages_made, 0);
}

TEST(CaptureChain, TurningGainOnOrOffResetsTheGainState) {
  FakeStages stages;
  CaptureChain chain = make(stages, settings_with(TransmitMode::Continuous, 0.5f, true));
  EXPECT_EQ(stages.knobs.gain_stages_made, 1);
  stages.knobs.gain_factor = 2.0f;
  // The average closes 2% of the gap to 2 per block, so 50 blocks reach 2 - 0.98^50, about 1.64.
  for (int i = 0; i < 50; ++i) run(chain, 0.1f);
  EXPECT_GT(chain.smoothed_gain(), 1.5f);
  ASSERT_TRUE(chain.reconfigure(settings_with(TransmitMode::Continuous, 0.5f, true)));
  EXPECT_GT(chain.smoothed_gain(), 1.5f);  // unchanged gain setting: state kept
  ASSERT_TRUE(chain.reconfigure(settings_with(TransmitMode::Continuous, 0.5f, false)));
  EXPECT_FALSE(chain.has_gain_stage());
  EXPECT_EQ(chain.smoothed_gain(), 1.0f);
  ASSERT_TRUE(chain.reconfigure(settings_with(TransmitMode::Continuous, 0.5f, true)));
  EXPECT_TRUE(chain.has_gain_stage());
  // One stage came from create and one from turning gain on again; the reconfigure that left gain
  // on made none.
  EXPECT_EQ(stages.knobs.gain_stages_made, 2);
}

TEST(CaptureChain, StrongEchoCapsTheGainAtItsSettledValue) {
  FakeStages stages;
  AudioSettings s = settings_with(TransmitMode::Continuous, 0.5f, true);
  s.noise_suppression = false;
  CaptureChain chain = make(stages, s);
  stages.knobs.gain_factor = 2.0f;
  // After 400 blocks the remaining gap to 2 is 0.98^400, about 0.0003, so the gain counts as
  // settled.
  for (int i = 0; i < 400; ++i) run(chain, 0.01f);
  const float settled = chain.smoothed_gain();
  EXPECT_NEAR(settled, 2.0f, 0.01f);

  // Far end playing, the canceller removes three quarters of the level: strong echo.
  chain.far_end_active = true;
  stages.knobs.echo_factor = 0.25f;
  stages.knobs.gain_factor = 8.0f;
  std::vector<float> block = constant(0.01f);
  chain.process_block(block, false, false);
  EXPECT_TRUE(chain.gain_frozen);
  EXPECT_FLOAT_EQ(chain.frozen_gain(), settled);
  // The gain stage multiplies by 8, which is above the ceiling of about 2, so the block is scaled
  // back to the settled gain: about 0.005 instead of 0.02.
  EXPECT_NEAR(block[0], 0.01f * 0.25f * settled, 1e-6f);
  EXPECT_FLOAT_EQ(chain.smoothed_gain(), settled);  // not learnt while capped

  // Removing half the level or less is not strong echo: the gain is learnt again.
  stages.knobs.echo_factor = 0.6f;
  block = constant(0.01f);
  chain.process_block(block, false, false);
  // Half the input level is 0.005 and 0.006 is left, so the echo is not strong. The full factor of
  // 8 passes although gain_frozen is still set, and the average rises to about 2.12.
  EXPECT_NEAR(block[0], 0.01f * 0.6f * 8.0f, 1e-6f);
  EXPECT_GT(chain.smoothed_gain(), settled);

  // The loop releases the ceiling when the far end falls silent; the next strong-echo block
  // captures it afresh.
  chain.far_end_active = false;
  // Without this the old ceiling of about 2 would stay in force and the newly learnt gain would
  // not be captured.
  chain.gain_frozen = false;
  const float learnt = chain.smoothed_gain();
  chain.far_end_active = true;
  stages.knobs.echo_factor = 0.25f;
  run(chain, 0.01f);
  EXPECT_FLOAT_EQ(chain.frozen_gain(), learnt);
}

TEST(CaptureChain, ReferenceIsSplitIntoPlanesAndRefusedStagesPassTheBlock) {
  FakeStages stages;
  CaptureChain chain = make(stages, settings_with(TransmitMode::Continuous), 2);
  std::vector<float> stereo(2 * kBlockSamples);
  for (std::size_t i = 0; i < kBlockSamples; ++i) {
    stereo[2 * i] = 0.25f;
    stereo[2 * i + 1] = -0.5f;
  }
  chain.analyze_reference(stereo);
  chain.analyze_reference(std::vector<float>(kBlockSamples));  // wrong size: ignored
  ASSERT_EQ(stages.knobs.render.size(), 1u);
  EXPECT_EQ(stages.knobs.render[0][0], 0.25f);
  // The fake stores the planes one after the other, so the second channel starts at index
  // kBlockSamples.
  EXPECT_EQ(stages.knobs.render[0][kBlockSamples], -0.5f);
  EXPECT_EQ(chain.reference_channels(), 2u);

  stages.knobs.echo_refuses = true;
  // With a factor of 0, using the refused output would show as a changed block. The expected 0.5
  // also lies below the clipper's knee, so the samples come out exactly as they went in.
  stages.knobs.echo_factor = 0.0f;
  AudioSettings s = settings_with(TransmitMode::Continuous);
  s.noise_suppression = false;
  ASSERT_TRUE(chain.reconfigure(s));
  std::vector<float> block = constant(0.5f);
  chain.process_block(block, false, false);
  EXPECT_EQ(block[0], 0.5f);
  // Out-of-range channel counts are clamped, not refused: 0 becomes 1 and 7 becomes 2.
  EXPECT_EQ(CaptureChain::create(s, false, 0, stages).value().reference_channels(), 1u);
  EXPECT_EQ(CaptureChain::create(s, false, 7, stages).value().reference_channels(), 2u);
}

}  // namespace
}  // namespace marvek::media_worker::chain
