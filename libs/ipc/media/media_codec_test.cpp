// The media worker's three protocols through the shared codec: golden bytes where a byte form
// is fixed, round trips of every variant, and the refusals a reader must make.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ipc/framing_test_support.hpp"
#include "ipc/media/call_audio.hpp"
#include "ipc/media/codec_service.hpp"
#include "ipc/media/live.hpp"

namespace marvek::ipc::media {
namespace {

using framing::CodecFailure;
using framing::from_bytes;
using framing::to_bytes;
using framing::testing::bytes_of;
using framing::testing::expect_golden;

const float kOne = 1.0f;  // 00 00 80 3F

// Each message starts with the index of its variant alternative, then its fields in order:
// integers as varints, floats as four little-endian bytes, strings and lists behind their length,
// optionals behind a 0 or 1. Moving an alternative or a field therefore changes the format, and
// these bytes show it where a round trip would not.
TEST(MediaCodec, FixedByteForms) {
  auto stop = framing::encode_frame(0, MediaCommand{command::Stop{}}, kLiveCommandLimit);
  ASSERT_TRUE(stop);
  // The length prefix is four big-endian bytes and does not count itself: 3 covers version 2,
  // request id 0 and index 8, Stop, which has no fields.
  EXPECT_EQ(*stop, bytes_of({0, 0, 0, 3, 2, 0, 8}));

  expect_golden(MediaCommand{command::PlaySound{{11}, kOne}},
                bytes_of({7, 11, 0x00, 0x00, 0x80, 0x3F}), "PlaySound 11 at 1.0");

  // No devices and no overrides: each device field and the map are the single byte 0.
  expect_golden(
      MediaCommand{command::Configure{128'000, 5, AudioSettings{}, std::nullopt}},
      bytes_of({1, 0x80, 0xE8, 0x07, 5, 0, 0, 0, 0, 0x3F, 1, 0, 1, 0, 0, 0x96, 0x01, 0, 0}),
      "Configure with default settings");
  AudioSettings settings;
  settings.input_device = "m";
  // Listed as z then a but expected on the wire as a (On, 1) then z (Off, 2), so the order of
  // insertion does not reach the bytes.
  settings.device_overrides = {{"z", EchoMode::Off}, {"a", EchoMode::On}};
  expect_golden(MediaCommand{command::Configure{6'000, 30, settings, "pipewire"}},
                bytes_of({1, 0xF0, 0x2E, 30,  0,    0,    0,   0,   0x3F, 1,   0,  1,
                          1, 1,    'm',  0,   0x96, 0x01, 2,   1,   'a',  1,   1,  'z',
                          2, 1,    8,    'p', 'i',  'p',  'e', 'w', 'i',  'r', 'e'}),
                "Configure with a device, overrides in key order and a backend");

  // 300 is 44 + 2 × 128, so its varint is AC 02: the low seven bits come first, with the top bit
  // set while more bytes follow.
  expect_golden(MediaCommand{command::Voice{7, 2, 300, {}, true, kOne}},
                bytes_of({3, 7, 2, 0xAC, 0x02, 0, 1, 0x00, 0x00, 0x80, 0x3F}),
                "Voice: session, slot, frame, empty Opus data");
  expect_golden(MediaCommand{command::AudioTest{true, false}}, bytes_of({5, 1, 0}), "AudioTest");
  // The slot precedes the session here, the reverse of Voice. Both are integers, so swapped fields
  // would still decode, and a round trip could not tell.
  expect_golden(MediaCommand{command::SilenceStream{2, 300}}, bytes_of({9, 2, 0xAC, 0x02}),
                "SilenceStream: slot, then session");
  expect_golden(MediaEvent{event::EchoStats{}}, bytes_of({4, 0, 0, 0}),
                "absent optional values are one byte each");
  // Zigzag turns a negative n into -2n - 1, so -3 is written as 5; the 1 before it marks the value
  // as present.
  expect_golden(MediaEvent{event::EchoStats{std::nullopt, std::nullopt, -3}},
                bytes_of({4, 0, 0, 1, 5}), "delay as a zigzag varint");
  // After index 3 comes a list of one device, then 0 for the empty second list. The echo state is
  // a variant inside the message: 2 selects Upstream, and its string follows.
  expect_golden(
      MediaEvent{event::Devices{{{"alsa:x", "X"}},
                                {},
                                "alsa:x",
                                std::nullopt,
                                echo_state::Upstream{"ec"},
                                std::nullopt,
                                "mon"}},
      bytes_of({3,   1,   6,   'a', 'l', 's', 'a', ':', 'x', 1, 'X', 0, 1,   6,   'a', 'l',
                's', 'a', ':', 'x', 0,   2,   2,   'e', 'c', 0, 1,   3, 'm', 'o', 'n'}),
      "Devices");
  expect_golden(CallAudioCommand{call_audio::SetVolume{1, kOne}},
                bytes_of({3, 1, 0x00, 0x00, 0x80, 0x3F}), "SetVolume");
  // The second 1 counts samples, not bytes; four bytes follow for the one float.
  expect_golden(CodecRequest{codec_request::Encode{{kOne}}},
                bytes_of({1, 1, 0x00, 0x00, 0x80, 0x3F}), "Encode of one sample");
  expect_golden(CodecReply{codec_reply::Failed{"x"}}, bytes_of({2, 1, 'x'}), "Failed");
}

// Encodes and decodes each value of a variant type and compares the two with ==, so a value
// holding NaN could never pass. A failed ASSERT ends this helper, skipping the values after it,
// but not the calling test; the printed index tells which alternative broke.
template <class M>
void expect_round_trip(const std::vector<M>& values) {
  for (const M& value : values) {
    // SIZE_MAX keeps the size limit out of the way, so a failure here comes from the codec.
    auto frame = framing::encode_frame(42, value, SIZE_MAX);
    ASSERT_TRUE(frame) << value.index();
    // decode_frame expects the payload from the version byte on, so the length prefix is cut off
    // first.
    auto decoded = framing::decode_frame<M>(ByteView(*frame).subspan(framing::kPrefixSize));
    ASSERT_TRUE(decoded) << value.index() << ": " << decoded.error().debug();
    EXPECT_EQ(decoded->request_id, 42u);
    EXPECT_EQ(decoded->message, value) << value.index();
  }
}

TEST(MediaCodec, EveryVariantRoundTrips) {
  AudioSettings settings;
  settings.transmit = TransmitMode::PushToTalk;
  settings.vad_sensitivity = 0.75f;
  settings.noise_suppression = false;
  settings.echo_cancellation = EchoMode::On;
  settings.output_device = "pulse:out";
  settings.ptt_release_ms = 2'000;
  settings.device_overrides = {{"pulse:\xC3\xA9", EchoMode::Auto}};
  // The values sit at the edges of their types or outside sensible ranges, such as a volume of -1,
  // because the codec carries floats without judging them.
  expect_round_trip<MediaCommand>({
      command::Transmit{UINT64_MAX, true, false},
      command::Configure{256'000, 0, settings, std::nullopt},
      command::PushToTalk{true},
      command::Voice{UINT32_MAX, 3, 1ull << 40, Bytes(1'024, 0xA5), false, 4.0f},
      command::RemoveStream{9},
      command::AudioTest{false, true},
      command::StartMeasurement{},
      command::PlaySound{{0}, -1.0f},
      command::Stop{},
      command::SilenceStream{UINT32_MAX, 0},
  });
  // Devices appears filled and default-constructed, so its optionals are covered both present and
  // absent.
  expect_round_trip<MediaEvent>({
      event::Status{true, "Audio ready \xC2\xB7 echo cancellation on"},
      event::Packet{5, 1'000, Bytes{1, 2, 3}, true},
      event::Level{-42.5f, 0.25f, true},
      event::Devices{{{"a", "A"}, {"b", ""}},
                     {{"c", "C"}},
                     std::nullopt,
                     "c",
                     echo_state::Own{},
                     "rnnoise",
                     std::nullopt},
      event::Devices{},
      event::EchoStats{12.0f, 0.5f, 40},
      event::VoiceStats{true, false, 0.1f, 7, 60},
      event::MicrophoneReleased{77},
      event::EchoResult{-20.0f, 60.0f, 0.0f},
  });
  expect_round_trip<CallAudioCommand>({
      call_audio::SetSharing{true},
      call_audio::Play{1, 960, Bytes(1'275, 1)},
      call_audio::RemoveStream{0},
      call_audio::SetVolume{2, 0.0f},
  });
  expect_round_trip<CallAudioEvent>({call_audio::Packet{1'920, Bytes{9}}, call_audio::Notice{""}});
  expect_round_trip<CodecRequest>({codec_request::Decode{Bytes(7'662, 3)},
                                   codec_request::Encode{std::vector<float>(960, -1.0f)}});
  expect_round_trip<CodecReply>({codec_reply::Decoded{std::vector<float>(5'760, 0.5f)},
                                 codec_reply::Encoded{Bytes{0xFC}}, codec_reply::Failed{"e"}});
}

// The live cases each spoil one thing in a message that is well formed up to that point, so the
// expected failure names the check that fired. Custom stands for a number that reads correctly but
// lies outside its enum, sound range or variant; the other codes come from the basic readers.
TEST(MediaCodec, MalformedMessagesAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    CodecFailure failure;
  };
  // The two bad sound kinds fail at different stages. 12 is a valid varint but is past the last
  // sound, 11, while FF FF FF FF 1F carries 33 bits and fails before any range check.
  const std::vector<Case> live = {
      {"Transmit with a bool of 2", bytes_of({0, 1, 2, 0}), CodecFailure::BadBool},
      {"PlaySound kind 12", bytes_of({7, 12, 0x00, 0x00, 0x80, 0x3F}), CodecFailure::Custom},
      {"PlaySound kind past 32 bits", bytes_of({7, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0, 0, 0, 0}),
       CodecFailure::BadVarint},
      {"Configure backend tag 2", bytes_of({1, 0, 0, 0, 0, 0, 0, 0x3F, 1, 0, 1, 0, 0, 0, 0, 2}),
       CodecFailure::BadOption},
      {"Configure echo mode 3", bytes_of({1, 0, 0, 0, 0, 0, 0, 0x3F, 1, 3, 1, 0, 0, 0, 0, 0}),
       CodecFailure::Custom},
      {"Configure transmit mode 3", bytes_of({1, 0, 0, 3, 0, 0, 0, 0x3F, 1, 0, 1, 0, 0, 0, 0, 0}),
       CodecFailure::Custom},
      {"Configure override with echo mode 3",
       bytes_of({1, 0, 0, 0, 0, 0, 0, 0x3F, 1, 0, 1, 0, 0, 0, 1, 1, 'a', 3, 0}),
       CodecFailure::Custom},
      {"Configure device that is not UTF-8",
       bytes_of({1, 0, 0, 0, 0, 0, 0, 0x3F, 1, 0, 1, 1, 1, 0xFF, 0, 0, 0, 0}),
       CodecFailure::BadUtf8},
      {"Voice whose Opus data runs past the end", bytes_of({3, 1, 1, 0, 5, 1, 2}),
       CodecFailure::UnexpectedEnd},
      {"SilenceStream without its session", bytes_of({9, 1}), CodecFailure::UnexpectedEnd},
      {"variant 10", bytes_of({10}), CodecFailure::Custom},
  };
  for (const Case& c : live) {
    auto decoded = from_bytes<MediaCommand>(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.failure) << c.name;
  }
  // The volume written first reads as another sound, never as sound 11.
  auto swapped = from_bytes<MediaCommand>(bytes_of({7, 0x00, 0x00, 0x80, 0x3F, 11}));
  // Kind 0 takes the first byte, and 00 80 3F 0B still forms a valid, tiny float, so all six bytes
  // are used and nothing is refused. The codec cannot detect swapped fields; only the golden bytes
  // can.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(std::get<command::PlaySound>(*swapped).kind, SoundKind{0});

  // Each index is one past the last alternative of its variant, so adding an alternative means
  // raising the number here.
  EXPECT_EQ(from_bytes<CallAudioCommand>(bytes_of({4})).error(), CodecFailure::Custom);
  EXPECT_EQ(from_bytes<CallAudioEvent>(bytes_of({2})).error(), CodecFailure::Custom);
  EXPECT_EQ(from_bytes<CodecRequest>(bytes_of({2})).error(), CodecFailure::Custom);
  EXPECT_EQ(from_bytes<MediaEvent>(bytes_of({8})).error(), CodecFailure::Custom);

  // The frame layer around them: trailing bytes and another version.
  auto trailing = framing::decode_frame<MediaCommand>(bytes_of({2, 0, 8, 0}));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), framing::WorkerFrameError::trailing_bytes());
  // The rest would read as request id 0 and a Decode of no bytes, which leaves version 3 as the
  // only reason for refusal.
  auto version = framing::decode_frame<CodecRequest>(bytes_of({3, 0, 0, 0}));
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error(), framing::WorkerFrameError::version(3));

  // A sound past the last is not written either.
  auto encoded = framing::encode_frame(0, MediaCommand{command::PlaySound{{12}, kOne}}, 64);
  // The message needs far fewer than 64 bytes, so the kind and not the limit causes the refusal.
  // Encoding reports it through the same payload_decode error as reading does.
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error(), framing::WorkerFrameError::payload_decode(CodecFailure::Custom));
}

// These rules are apart from the codec: a message can decode and still not be accepted. Stream 0
// is refused for Play and SetVolume but allowed for RemoveStream, packets hold 1 to 1,275 bytes,
// and volumes run from 0 to 1 with both ends included.
TEST(MediaCodec, CallAudioAcceptanceRules) {
  // Ordered comparisons with NaN are false, so a check that only refuses values below 0 or above 1
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    CallAudioCommand command;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"sharing", call_audio::SetSharing{false}, true},
      {"packet of 1 byte", call_audio::Play{1, 0, Bytes(1)}, true},
      {"packet of 1,275 bytes", call_audio::Play{UINT64_MAX, 0, Bytes(1'275)}, true},
      {"packet of 1,276 bytes", call_audio::Play{1, 0, Bytes(1'276)}, false},
      {"empty packet", call_audio::Play{1, 0, Bytes{}}, false},
      {"packet of stream 0", call_audio::Play{0, 0, Bytes(10)}, false},
      {"removal of stream 0", call_audio::RemoveStream{0}, true},
      {"volume 0", call_audio::SetVolume{1, 0.0f}, true},
      {"volume 1", call_audio::SetVolume{1, 1.0f}, true},
      {"volume 1.0000001", call_audio::SetVolume{1, std::nextafter(1.0f, 2.0f)}, false},
      {"volume 2", call_audio::SetVolume{1, 2.0f}, false},
      {"volume below 0", call_audio::SetVolume{1, -0.001f}, false},
      {"volume not a number", call_audio::SetVolume{1, nan}, false},
      {"volume of stream 0", call_audio::SetVolume{0, 0.5f}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted(c.command), c.accepted) << c.name;
}

}  // namespace
}  // namespace marvek::ipc::media
