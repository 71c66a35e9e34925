/*
 * Checks the limits on audio settings and the device comparison at their edges: values at and just
 * past a limit, which overrides are dropped, and which fields count as a change of device.
 */
#include "core/audio/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace marvek::core::audio {
namespace {

TEST(AudioSettings, NormalizeHoldsEveryValueToItsRange) {
  struct Case {
    float in, out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{nan, 0.5f}, Case{-0.1f, 0.0f}, Case{1.5f, 1.0f}, Case{inf, 1.0f},
                        Case{-inf, 0.0f}, Case{0.25f, 0.25f}}) {
    AudioSettings s;
    s.vad_sensitivity = c.in;
    normalize_settings(s);
    // Exact comparison works because the results are 0, 0.5, 1 or the unchanged input. A NaN that
    // got through would fail, since it equals nothing.
    EXPECT_EQ(s.vad_sensitivity, c.out) << c.in;
  }

  AudioSettings s;
  s.ptt_release_ms = 2'001;
  s.input_device = std::string(513, 'i');
  s.output_device = std::string(512, 'o');
  normalize_settings(s);
  EXPECT_EQ(s.ptt_release_ms, 2'000u);
  EXPECT_FALSE(s.input_device);
  EXPECT_EQ(s.output_device, std::string(512, 'o'));  // at the limit: kept

  // Empty ids are the worker's to judge; normalisation keeps them.
  s.input_device = "";
  normalize_settings(s);
  EXPECT_EQ(s.input_device, "");
}

TEST(AudioSettings, NormalizeDropsTheSmallestOverridesBeyondSixtyFour) {
  AudioSettings s;
  // The two-digit padding makes text order match number order; unpadded, "mic10" would sort before
  // "mic2". With 66 entries, two over the limit, mic00 and mic01 go.
  for (int i = 0; i < 66; ++i) s.device_overrides[fmt::format("mic{:02}", i)] = EchoMode::On;
  normalize_settings(s);
  ASSERT_EQ(s.device_overrides.size(), 64u);
  EXPECT_EQ(s.device_overrides.begin()->first, "mic02");
  EXPECT_EQ(s.device_overrides.rbegin()->first, "mic65");

  // The trimmed map holds exactly 64 entries, so a second pass must leave it as it is.
  AudioSettings untouched;
  untouched.device_overrides = s.device_overrides;
  normalize_settings(untouched);
  EXPECT_EQ(untouched.device_overrides, s.device_overrides);
}

TEST(AudioSettings, DevicesEqualLooksOnlyAtTheDeviceChoice) {
  const AudioSettings base;
  AudioSettings other = base;
  other.transmit = TransmitMode::Continuous;
  other.vad_sensitivity = 0.9f;
  other.noise_suppression = false;
  other.automatic_gain = false;
  other.ptt_release_ms = 10;
  EXPECT_TRUE(devices_equal(base, other));

  // Each function changes one field of the base record, and the index printed on failure tells
  // which. The empty output id must count as a change from the default.
  const std::vector<void (*)(AudioSettings&)> changes = {
      [](AudioSettings& s) { s.input_device = "alsa:mic"; },
      [](AudioSettings& s) { s.output_device = ""; },
      [](AudioSettings& s) { s.echo_cancellation = EchoMode::Off; },
      [](AudioSettings& s) { s.device_overrides["alsa:mic"] = EchoMode::Auto; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    AudioSettings changed = base;
    changes[i](changed);
    EXPECT_FALSE(devices_equal(base, changed)) << i;
    EXPECT_FALSE(devices_equal(changed, base)) << i;
  }
  // Same key, different mode: the override values must be compared, not just the device ids.
  AudioSettings a, b;
  a.device_overrides["m"] = EchoMode::On;
  b.device_overrides["m"] = EchoMode::Off;
  EXPECT_FALSE(devices_equal(a, b));
}

}  // namespace
}  // namespace marvek::core::audio
