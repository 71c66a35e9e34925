/*
 * Checks what live and shared playback ask of an audio connection, what they write to it and what
 * they report. Opening playback leaves an output and an error callback on the fake connection, and
 * the callback tests then call these themselves in place of an audio thread. Frames go in through
 * the playout ring; results come back through the device buffer, the echo and timing rings, the
 * underrun counter, the loop channel or a pipe. The hear-time test needs no stream and gives the
 * clock hand-picked instants.
 */
#include "media-worker/playback/stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/fd.hpp"
#include "media-worker/testing/fake_device.hpp"

namespace marvek::media_worker::playback {
namespace {

using host::BufferRange;
using host::SampleFormat;
using host::StreamConfig;
using testing::FakeConnection;
using testing::FakeDevice;

// Keeps the connection and both ends of the loop channel alive beside the playback opened on them.
// Members are destroyed in reverse order, so the playback goes before the channel and the
// connection it was opened with. The playback starts as an empty error until open_live replaces
// it.
struct Live {
  FakeConnection connection{host::AudioBackend::PipeWire};
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(8);
  Result<LivePlayback, std::string> playback = tl::unexpected(std::string());
};

// Opens live playback on a fresh connection. The result lives on the heap, so the connection keeps
// its address when the pointer is returned. The device is local and gone after the call; tests go
// on through the connection alone.
std::unique_ptr<Live> open_live(Result<StreamConfig, host::DeviceLayerError> config,
                                host::AudioBackend backend = host::AudioBackend::PipeWire) {
  auto out = std::make_unique<Live>();
  out->connection.which = backend;
  FakeDevice device(std::move(config), backend);
  out->playback = open_live_playback(out->connection, device, "Voice chat", out->loop.first,
                                     reference::InputFeed::Clock::now(),
                                     std::make_shared<timing::AudioTiming>(false, 2));
  return out;
}

// The wanted size is 480 frames, 10 ms at 48 kHz, moved to the nearest end of the device's range:
// 64 to 256 gives 256, and 1024 to 4096 gives 1024. A range whose minimum exceeds its maximum
// counts as no range, so 480 stands.
TEST(Playback, BufferSizeRules) {
  struct Case {
    std::optional<BufferRange> range;
    std::uint32_t frames;
  };
  for (const auto& c : std::vector<Case>{{BufferRange{64, 256}, 256},
                                         {BufferRange{1024, 4096}, 1024},
                                         {BufferRange{256, 1024}, 480},
                                         {BufferRange{1024, 512}, 480},
                                         {std::nullopt, 480}}) {
    auto opened = open_live(StreamConfig{2, 48'000, SampleFormat::F32, c.range});
    ASSERT_TRUE(opened->playback) << opened->playback.error();
    EXPECT_EQ(opened->connection.buffer_frames, std::optional<std::uint32_t>(c.frames));
    EXPECT_EQ(opened->connection.named, "Voice chat");
  }
  // ALSA asks for the device's own default.
  auto alsa = open_live(StreamConfig{2, 48'000, SampleFormat::F32, BufferRange{64, 256}},
                        host::AudioBackend::Alsa);
  ASSERT_TRUE(alsa->playback);
  // The expected value spells out both levels: the outer optional is set because a request was
  // made, the inner one is empty because it named no size. A plain empty optional would mean that
  // no request was recorded.
  EXPECT_EQ(alsa->connection.buffer_frames,
            std::optional<std::optional<std::uint32_t>>(std::optional<std::uint32_t>()));
  EXPECT_FALSE(alsa->connection.named);
}

TEST(Playback, FormatRulesAndLayerErrors) {
  struct Case {
    StreamConfig config;
    std::optional<std::string> error;
  };
  // The accepted rows include both ends of the limits, 1 and 32 channels, 8000 and 384000 Hz. Just
  // outside them, 0 and 33 channels are refused, as is 4000 Hz, and the message carries both
  // numbers.
  const std::vector<Case> cases = {
      {{8, 192'000, SampleFormat::F32, {}}, std::nullopt},
      {{1, 8'000, SampleFormat::I16, {}}, std::nullopt},
      {{32, 384'000, SampleFormat::U16, {}}, std::nullopt},
      {{2, 44'100, SampleFormat::I32, {}}, std::nullopt},
      {{2, 48'000, SampleFormat::U8, {}}, "unsupported sample format u8"},
      {{2, 48'000, SampleFormat::I24, {}}, "unsupported sample format i24"},
      {{2, 48'000, SampleFormat::F64, {}}, "unsupported sample format f64"},
      {{2, 4'000, SampleFormat::F32, {}}, "unsupported device format: 2 channels at 4000 Hz"},
      {{33, 48'000, SampleFormat::F32, {}}, "unsupported device format: 33 channels at 48000 Hz"},
      {{0, 48'000, SampleFormat::F32, {}}, "unsupported device format: 0 channels at 48000 Hz"},
  };
  for (const auto& c : cases) {
    auto opened = open_live(c.config);
    if (c.error) {
      ASSERT_FALSE(opened->playback);
      EXPECT_EQ(opened->playback.error(), *c.error);
      EXPECT_FALSE(opened->connection.output);  // refused before any stream is built
    } else {
      ASSERT_TRUE(opened->playback) << opened->playback.error();
      EXPECT_TRUE(opened->connection.output);
      EXPECT_EQ(opened->playback->format.rate, c.config.rate);
    }
  }
  auto gone = open_live(tl::unexpected(host::DeviceLayerError::backend("device gone")));
  ASSERT_FALSE(gone->playback);
  EXPECT_EQ(gone->playback.error(), "device gone");

  // The layer's build and start texts pass on unchanged.
  for (const bool at_build : {true, false}) {
    // Built by hand because the refusal has to be set before opening, while open_live creates its
    // connection and opens it in one go.
    FakeConnection connection(host::AudioBackend::PulseAudio);
    (at_build ? connection.refuse_build : connection.refuse_play) = "stream refused";
    FakeDevice device(StreamConfig{2, 48'000, SampleFormat::F32, {}});
    auto loop = channel::bounded<live::LoopMessage>(8);
    auto refused = open_live_playback(connection, device, "Voice chat", loop.first,
                                      reference::InputFeed::Clock::now(),
                                      std::make_shared<timing::AudioTiming>(false, 2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stream refused");
  }
}

// Goes from no default device, through a format that is refused, to a stream that plays.
TEST(Playback, SharedOutputOpensTheDefaultDevice) {
  FakeConnection none(host::AudioBackend::PipeWire);
  auto missing = open_shared_output(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no default output device");
  // The connection carries the name even though opening failed.
  EXPECT_EQ(none.named, "Shared audio");

  FakeConnection f64(host::AudioBackend::PulseAudio);
  f64.default_config = StreamConfig{2, 48'000, SampleFormat::F64, {}};
  auto refused = open_shared_output(f64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unsupported sample format f64");

  // A stereo i16 device: the ring plays, and a stream error becomes one standard-error line.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  FakeConnection connection(host::AudioBackend::PipeWire);
  connection.default_config = StreamConfig{2, 48'000, SampleFormat::I16, BufferRange{64, 256}};
  auto output = open_shared_output(connection, write_end.get());
  ASSERT_TRUE(output) << output.error();
  // The size rule of live playback holds here too: 480 is cut to the range's maximum of 256.
  EXPECT_EQ(connection.buffer_frames, std::optional<std::uint32_t>(256));
  ASSERT_TRUE(output->playout.push(StereoFrame{0.5, -0.5}));
  std::array<std::int16_t, 4> buffer{};
  connection.output(buffer.data(), buffer.size(), {});
  // Half of full scale becomes 16384 in i16. The buffer has room for two stereo frames but one was
  // pushed, so the second is filled with silence.
  EXPECT_EQ(buffer, (std::array<std::int16_t, 4>{16384, -16384, 0, 0}));

  connection.error(host::StreamError{host::StreamErrorKind::Other, "sink removed"});
  // Reading an empty pipe blocks while a write end is open, so the test gives up its own before it
  // reads.
  write_end.reset();
  std::array<char, 128> text{};
  const auto n = ::read(read_end.get(), text.data(), text.size());
  // A failed read returns -1, which as a size would be huge; it is taken as empty text instead.
  EXPECT_EQ(std::string(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0),
            "shared audio output: sink removed\n");
}

// The live callback writes (frames so far, hear time) before each fill and counts underruns.
TEST(Playback, LiveCallbackKeepsTimingAndUnderruns) {
  auto opened = open_live(StreamConfig{2, 48'000, SampleFormat::F32, {}});
  ASSERT_TRUE(opened->playback);
  auto& playback = *opened->playback;
  // Four stereo frames are exactly the eight samples of one callback, so the first fill drains the
  // ring without an underrun.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(playback.playout.push(StereoFrame{0.5, -0.5}));

  std::array<float, 8> buffer{};
  // Each instant is seconds and nanoseconds: the callback runs at 1 s and its first frame plays 5
  // ms later.
  const host::OutputInstants at{{1, 0}, {1, 5'000'000}};
  opened->connection.output(buffer.data(), buffer.size(), at);
  EXPECT_EQ(buffer, (std::array<float, 8>{0.5F, -0.5F, 0.5F, -0.5F, 0.5F, -0.5F, 0.5F, -0.5F}));
  std::array<float, 8> echo{};
  // The echo ring receives the same samples the device got, as the reference for echo
  // cancellation.
  EXPECT_EQ(playback.echo.pop_into(echo), 8U);
  EXPECT_EQ(echo, buffer);
  EXPECT_EQ(playback.underruns->load(), 0U);

  opened->connection.output(buffer.data(), buffer.size(), at);  // the ring is empty now
  EXPECT_EQ(buffer, (std::array<float, 8>{}));
  // A callback that finds nothing adds one to the count, not one for each of its four missing
  // frames.
  EXPECT_EQ(playback.underruns->load(), 1U);

  // Both rings get a record per callback. It is written before the fill, so the first says 0
  // frames and the second 4, the eight samples of the first fill over two channels.
  for (auto* ring : {&playback.timing, &playback.startup_timing}) {
    const auto first = ring->pop();
    const auto second = ring->pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->frames, 0U);
    EXPECT_EQ(second->frames, 4U);
    EXPECT_LE(first->hear_ns, second->hear_ns);
  }
}

// On a device off 48 kHz the echo ring's stamps count its 48 kHz frames, not device frames.
TEST(Playback, EchoStampsCountTheEchoRingsFrames) {
  auto opened = open_live(StreamConfig{2, 24'000, SampleFormat::F32, {}});
  ASSERT_TRUE(opened->playback);
  auto& playback = *opened->playback;
  // 240 stereo frames, 10 ms at 24 kHz.
  std::vector<float> buffer(2 * 240);
  const host::OutputInstants at{{1, 0}, {1, 5'000'000}};
  for (int round = 0; round < 3; ++round) {
    // Pushes until the ring is full, so that no round runs short of input for the resampler.
    while (playback.playout.push(StereoFrame{0.25, 0.25})) {
    }
    opened->connection.output(buffer.data(), buffer.size(), at);
  }
  std::vector<float> echo(playback.echo.available());
  playback.echo.pop_into(echo);
  const std::size_t echo_frames = echo.size() / 2;
  std::vector<reference::CaptureStamp> stamps;
  while (auto stamp = playback.echo_timing.pop()) stamps.push_back(*stamp);
  ASSERT_EQ(stamps.size(), 3U);
  EXPECT_EQ(stamps[0].position, 0U);
  // The third stamp is written before the third fill and so covers two callbacks: 480 device
  // frames, or at most 960 echo frames. A position above 480 therefore shows that device frames
  // were not what was counted.
  EXPECT_GT(stamps[2].position, stamps[1].position);
  EXPECT_LE(stamps[2].position, echo_frames);
  // 240 device frames are 480 of the echo ring, less what the resampler still holds.
  EXPECT_GT(stamps[2].position, 480U);
  std::vector<PlaybackTiming> records;
  while (auto record = playback.timing.pop()) records.push_back(*record);
  ASSERT_EQ(records.size(), 3U);
  // The playback record of the same callback does count device frames, 2 times 240, yet shares its
  // hear time with the echo stamp.
  EXPECT_EQ(records[2].frames, 480U);
  EXPECT_EQ(records[2].hear_ns, stamps[2].capture_ns);
}

TEST(Playback, HearTime) {
  using std::chrono::nanoseconds;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // One clock serves the first three calls, since each depends on what earlier ones left. The
  // first sets the offset to 10 ms: 1.005 s plus 10 ms is 1.015 s. The second would give 30 ms,
  // but the smaller offset stays, so the result is 2 s plus 10 ms.
  HearClock clock;
  // The worker's clock is 10 ms past the stream's at the first call, with a 5 ms latency.
  EXPECT_EQ(clock.hear_ns({{1, 0}, {1, 5'000'000}}, nanoseconds(kSecond + 10'000'000), {}, 48'000),
            kSecond + 15'000'000);
  // A later call that runs late does not move the offset; a presentation instant that goes
  // back is held at the latest, and one before the callback counts no latency.
  EXPECT_EQ(clock.hear_ns({{2, 0}, {1, 0}}, nanoseconds(2 * kSecond + 30'000'000), {}, 48'000),
            2 * kSecond + 10'000'000);
  // The second call's playback instant of 1 s lies before the 1.005 s already seen, so the latest
  // stays. In the third call, 3 s plus the 10 ms offset less 7 ms of backlog gives 3.003 s.
  EXPECT_EQ(clock.latest_playback_ns(), kSecond + 5'000'000);
  // 480 device frames at 48 kHz (10 ms) plus a 2 ms delay, less 240 frames (5 ms) not yet
  // resampled: 7 ms earlier.
  EXPECT_EQ(clock.hear_ns({{3, 0}, {3, 0}}, nanoseconds(3 * kSecond + 10'000'000),
                          FillBacklog{480, nanoseconds(2'000'000), 240}, 48'000),
            3 * kSecond + 3'000'000);
  // Never below zero.
  EXPECT_EQ(
      HearClock{}.hear_ns({{0, 0}, {0, 0}}, nanoseconds(0), FillBacklog{48'000, {}, 0}, 48'000),
      0U);
}

TEST(Playback, OnlyRealErrorsReachTheLoop) {
  auto opened = open_live(StreamConfig{2, 48'000, SampleFormat::F32, {}});
  ASSERT_TRUE(opened->playback);
  using host::StreamErrorKind;
  for (auto kind : {StreamErrorKind::Rerouted, StreamErrorKind::RealtimeRefused,
                    StreamErrorKind::Xrun, StreamErrorKind::Other}) {
    // The text is the same each time, so the kind alone decides what is passed on.
    opened->connection.error(host::StreamError{kind, "device lost"});
  }
  auto& receiver = opened->loop.second;
  // Four errors went in and one message came out; the other three kinds leave nothing in the
  // channel.
  ASSERT_EQ(receiver.size(), 1U);
  auto message = receiver.receive();
  ASSERT_TRUE(message);
  const auto* failed = std::get_if<live::loop_message::StreamFailed>(&*message);
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->stale_check);
  // The loop's message puts the stream's role before the layer's own text.
  EXPECT_EQ(failed->text, "speakers: device lost");
}

}  // namespace
}  // namespace marvek::media_worker::playback
