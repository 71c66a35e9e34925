/*
 * Checks the threshold, the wording and the order of the microphone warnings through plain calls,
 * without any audio device.
 */
#include "client/audio/warnings.hpp"

#include <gtest/gtest.h>

namespace marvek::client::audio {
namespace {

std::vector<std::string_view> titles(const AudioHealth& health) {
  std::vector<std::string_view> out;
  // The views outlive the temporary warnings because the titles are string literals.
  for (const Warning& w : microphone_warnings(health)) out.push_back(w.title);
  return out;
}

TEST(MicrophoneWarnings, PlaybackBufferAboveFortyMilliseconds) {
  // Fields left out keep their defaults, so clipping and echo stay false and the buffer alone
  // decides.
  EXPECT_TRUE(microphone_warnings({.playback_buffer_ms = 40}).empty());
  const auto stutter = microphone_warnings({.playback_buffer_ms = 41});
  ASSERT_EQ(stutter.size(), 1u);
  EXPECT_EQ(stutter[0].title, "Playback stuttered");
  EXPECT_EQ(stutter[0].explanation,
            "Audio output ran dry, so Marvek now buffers 41 ms of playback. It returns to normal "
            "after a minute without stutters.");
}

TEST(MicrophoneWarnings, FixedOrder) {
  using V = std::vector<std::string_view>;
  // With all three causes present the order shows; the measurement number changes nothing.
  EXPECT_EQ(titles({.measurement = 9, .playback_buffer_ms = 120, .clipping = true, .echo = true}),
            (V{"Microphone is clipping", "Echo detected", "Playback stuttered"}));
  EXPECT_EQ(titles({.echo = true}), (V{"Echo detected"}));
}

}  // namespace
}  // namespace marvek::client::audio
