// The compact worker form of the settings records that travel to workers: AudioSettings in the
// media worker's Configure command, KeyTransparencySettings in the crypto worker's open-server
// request. Both follow their declaration order, so these bytes also guard that order.

#include <gtest/gtest.h>

#include "ipc/framing.hpp"
#include "ipc/framing_test_support.hpp"
#include "session/settings/record.hpp"

namespace marvek::session::settings {
namespace {

using ipc::framing::from_bytes;
using ipc::framing::to_bytes;
using ipc::framing::testing::expect_golden;

Bytes b(std::initializer_list<int> values) { return ipc::framing::testing::bytes_of(values); }

TEST(SettingsCompact, AudioSettings) {
  // No overrides: the map is the single byte 0x00.
  expect_golden(AudioSettings{}, b({0, 0, 0, 0, 0x3F, 1, 0, 1, 0, 0, 0x96, 0x01, 0}), "defaults");
  AudioSettings audio;
  audio.transmit = TransmitMode::Continuous;
  audio.vad_sensitivity = 1.0f;
  audio.noise_suppression = false;
  audio.echo_cancellation = EchoMode::Off;
  audio.automatic_gain = false;
  audio.input_device = "mic";
  audio.output_device = "";
  audio.ptt_release_ms = 0;
  // Entries go in ascending order of the names' bytes: "z" (0x7A) before "é" (0xC3 0xA9).
  audio.device_overrides = {
      {"\xC3\xA9", EchoMode::On}, {"z", EchoMode::Off}, {"a", EchoMode::Auto}};
  expect_golden(audio, b({2, 0, 0, 0x80, 0x3F, 0, 2, 0,   1, 3, 'm',  'i',  'c', 1,
                          0, 0, 3, 1,    'a',  0, 1, 'z', 2, 2, 0xC3, 0xA9, 1}),
                "every field set");
  // An echo mode index past the last is refused.
  auto bad = from_bytes<AudioSettings>(b({0, 0, 0, 0, 0x3F, 1, 3, 1, 0, 0, 0x96, 0x01, 0}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ipc::framing::CodecFailure::Custom);
}

TEST(SettingsCompact, KeyTransparencySettings) {
  expect_golden(KeyTransparencySettings{}, b({1, 0, 0, 24, 1}), "defaults");
  expect_golden(KeyTransparencySettings{false, {{"k", false}, {"w", true}}, 2, 300, false},
                b({0, 2, 1, 'k', 0, 1, 'w', 1, 1, 2, 0xAC, 0x02, 0}), "witnesses");
}

}  // namespace
}  // namespace marvek::session::settings
