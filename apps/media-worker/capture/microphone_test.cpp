/*
 * Opens a microphone on a fake device and connection, then plays the audio host by calling the
 * data and error callbacks the connection has stored. A shared helper makes the connection, the
 * loop channel and the stream and returns them together. The tests compare what was asked of the
 * connection with what comes out of the sample ring, the timing queue or the loop channel. They
 * assert that the open succeeded before calling a callback.
 */
#include "media-worker/capture/microphone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media-worker/testing/fake_device.hpp"

namespace marvek::media_worker::capture {
namespace {

using host::BufferRange;
using host::SampleFormat;
using host::StreamConfig;

using testing::FakeConnection;
using testing::FakeDevice;

// Members are destroyed in reverse order, so the stream goes before the channel and the connection
// it was opened with. The stream holds a placeholder error until the open replaces it.
struct Opened {
  FakeConnection connection{host::AudioBackend::PipeWire};
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(8);
  Result<CaptureStream, std::string> stream = tl::unexpected(std::string());
};

// The result lives on the heap, so the connection keeps its address while the pointer is handed to
// the test. The device is local and already gone when a test calls a callback. Generation 7 is
// what later tests look for.
std::unique_ptr<Opened> open(Result<StreamConfig, host::DeviceLayerError> config,
                             host::AudioBackend backend = host::AudioBackend::PipeWire) {
  auto out = std::make_unique<Opened>();
  out->connection.which = backend;
  FakeDevice device(std::move(config));
  out->stream = open_microphone(out->connection, &device, "Microphone", out->loop.first,
                                reference::InputFeed::Clock::now(),
                                std::make_shared<timing::AudioTiming>(false, 2), 7);
  return out;
}

// At 48 kHz the size sought is 480 frames, 10 ms, moved to the nearest end of the device's range:
// 512..1024 gives 512 and 64..256 gives 256. A reversed range such as 1024..512 counts as no
// range, so 480 stays.
TEST(Microphone, BufferSizeRules) {
  struct Case {
    std::optional<BufferRange> range;
    std::uint32_t frames;
  };
  for (const auto& c : std::vector<Case>{{BufferRange{256, 1024}, 480},
                                         {BufferRange{512, 1024}, 512},
                                         {BufferRange{64, 256}, 256},
                                         {BufferRange{1024, 4096}, 1024},
                                         {BufferRange{1024, 512}, 480},
                                         {std::nullopt, 480}}) {
    auto opened = open(StreamConfig{2, 48'000, SampleFormat::F32, c.range});
    ASSERT_TRUE(opened->stream) << opened->stream.error();
    EXPECT_EQ(opened->connection.buffer_frames, std::optional<std::uint32_t>(c.frames));
  }
  // ALSA keeps the device's own default.
  auto alsa = open(StreamConfig{2, 48'000, SampleFormat::F32, BufferRange{64, 256}},
                   host::AudioBackend::Alsa);
  ASSERT_TRUE(alsa->stream);
  // The outer optional says that a request was recorded, the inner one that it named no size. A
  // bare nullopt would mean that nothing was recorded.
  EXPECT_EQ(alsa->connection.buffer_frames,
            std::optional<std::optional<std::uint32_t>>(std::optional<std::uint32_t>()));
}

TEST(Microphone, FormatRules) {
  struct Case {
    StreamConfig config;
    std::optional<std::string> error;
  };
  // The cases sit on both sides of each limit: 1 and 32 channels pass while 0 and 33 fail, and
  // 8000 and 384000 Hz pass while 7999 and 384001 fail.
  const std::vector<Case> cases = {
      {{8, 192'000, SampleFormat::F32, {}}, std::nullopt},
      {{1, 8'000, SampleFormat::I16, {}}, std::nullopt},
      {{32, 384'000, SampleFormat::U16, {}}, std::nullopt},
      {{2, 48'000, SampleFormat::I32, {}}, std::nullopt},
      {{2, 48'000, SampleFormat::U8, {}}, "unsupported sample format u8"},
      {{2, 48'000, SampleFormat::F64, {}}, "unsupported sample format f64"},
      {{0, 48'000, SampleFormat::F32, {}}, "unsupported device format: 0 channels at 48000 Hz"},
      {{33, 48'000, SampleFormat::F32, {}}, "unsupported device format: 33 channels at 48000 Hz"},
      {{2, 7'999, SampleFormat::F32, {}}, "unsupported device format: 2 channels at 7999 Hz"},
      {{2, 4'000, SampleFormat::F32, {}}, "unsupported device format: 2 channels at 4000 Hz"},
      {{2, 384'001, SampleFormat::F32, {}}, "unsupported device format: 2 channels at 384001 Hz"},
  };
  for (const auto& c : cases) {
    auto opened = open(c.config);
    if (c.error) {
      ASSERT_FALSE(opened->stream);
      EXPECT_EQ(opened->stream.error(), *c.error);
      EXPECT_FALSE(opened->connection.data);  // refused before any stream is built
    } else {
      EXPECT_TRUE(opened->stream) << opened->stream.error();
      EXPECT_EQ(opened->connection.named, "Microphone");
    }
  }
  auto failing = open(tl::unexpected(host::DeviceLayerError::backend("device gone")));
  ASSERT_FALSE(failing->stream);
  EXPECT_EQ(failing->stream.error(), "device gone");

  FakeConnection connection(host::AudioBackend::PipeWire);
  auto loop = channel::bounded<live::LoopMessage>(8);
  auto none = open_microphone(connection, nullptr, "Microphone", loop.first,
                              reference::InputFeed::Clock::now(),
                              std::make_shared<timing::AudioTiming>(false, 2), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no microphone");
  EXPECT_FALSE(connection.named);
}

TEST(Microphone, U16StereoAveragesIntoTheRing) {
  auto opened = open(StreamConfig{2, 48'000, SampleFormat::U16, {}});
  ASSERT_TRUE(opened->stream);
  // Unsigned samples are centred on 0x8000 and scaled by 32768. The first frame is 0.5 and 0,
  // averaging 0.25; the second is -1 twice, giving -1. The fifth value has no partner and yields
  // no sample, so the third pop is empty.
  const std::uint16_t samples[] = {0x8000 + 16384, 0x8000, 0, 0, 7};  // last: a part frame
  opened->connection.data(samples, 5, {{0, 1000}, {0, 1000}});
  auto& stream = *opened->stream;
  EXPECT_EQ(stream.samples.pop(), 0.25F);
  EXPECT_EQ(stream.samples.pop(), -1.0F);
  EXPECT_EQ(stream.samples.pop(), std::nullopt);
  EXPECT_EQ(stream.timing.pop()->position, 0U);
  EXPECT_EQ(stream.generation, 7U);
}

TEST(Microphone, AnEmptyBufferIsNotTheFirstCapture) {
  FakeConnection connection(host::AudioBackend::PipeWire);
  FakeDevice device(StreamConfig{1, 48'000, SampleFormat::F32, {}});
  auto loop = channel::bounded<live::LoopMessage>(8);
  auto timing = std::make_shared<timing::AudioTiming>(true, -1);
  auto stream = open_microphone(connection, &device, "Microphone", loop.first,
                                reference::InputFeed::Clock::now(), timing, 1);
  ASSERT_TRUE(stream) << stream.error();
  const float samples[] = {0.5F};
  // The pointer is valid but the count is 0, so the count alone has to keep this call from setting
  // the first capture time.
  connection.data(samples, 0, {{0, 1000}, {0, 1000}});
  EXPECT_EQ(timing->first_capture_us(), std::nullopt);
  connection.data(samples, 1, {{0, 1000}, {0, 1000}});
  EXPECT_NE(timing->first_capture_us(), std::nullopt);
}

TEST(Microphone, OnlyRealErrorsReachTheLoop) {
  auto opened = open(StreamConfig{1, 48'000, SampleFormat::F32, {}});
  ASSERT_TRUE(opened->stream);
  using host::StreamErrorKind;
  for (auto kind : {StreamErrorKind::Rerouted, StreamErrorKind::RealtimeRefused,
                    StreamErrorKind::Xrun, StreamErrorKind::Other}) {
    opened->connection.error(host::StreamError{kind, "device unplugged"});
  }
  auto& receiver = opened->loop.second;
  ASSERT_EQ(receiver.size(), 1U);  // the benign kinds sent nothing
  auto message = receiver.receive();
  ASSERT_TRUE(message);
  const auto* failed = std::get_if<live::loop_message::StreamFailed>(&*message);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->stale_check);
  // The message carries the generation given to the open, which ties the failure to one particular
  // stream.
  EXPECT_EQ(failed->stream_generation, 7U);
  EXPECT_EQ(failed->text, "microphone: device unplugged");
}

}  // namespace
}  // namespace marvek::media_worker::capture
