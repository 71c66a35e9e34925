// The echo reference against a lone PulseAudio daemon (the sink's monitor found on a fresh
// connection, a tone played to the sink reaching the reference ring) and ALSA's null PCM (the
// fallback to the worker's own playback copy).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "base/fd.hpp"
#include "media-worker/channel/bounded.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/system_layer.hpp"
#include "media-worker/playback/stream.hpp"
#include "media-worker/reference/echo_reference.hpp"
#include "media/err_pipe.hpp"
#include "media/headless_pipewire.hpp"

namespace marvek::media_worker::reference {
namespace {

using namespace std::chrono_literals;

using testing::ErrPipe;

// Everything a request points to, kept in one place. Members are destroyed in reverse order, so
// the devices and the connection go before the layer they were made from.
struct Rig {
  host::SystemDeviceLayer layer;
  std::unique_ptr<host::AudioConnection> connection;
  std::unique_ptr<host::Device> output;
  std::vector<std::unique_ptr<host::Device>> inputs;
  // The receiving end is only held here; the tests do not read it.
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(8);
  ErrPipe err;

  // If the connection fails, `output` stays null and `inputs` empty. Both lists are read once, so
  // a device that appears later is seen only by a new Rig.
  explicit Rig(host::AudioBackend backend) {
    auto connected = host::connect_backend(layer, backend);
    EXPECT_TRUE(connected) << connected.error();
    if (!connected) return;
    connection = std::move(*connected);
    output = connection->default_device(host::Direction::Output);
    inputs = connection->devices(host::Direction::Input);
  }

  // The request carries raw pointers into this Rig, which therefore has to outlive its use.
  // Without a configured name the default output is meant.
  EchoReferenceRequest request(bool own, std::optional<std::string> configured = std::nullopt) {
    return EchoReferenceRequest{.own_echo_cancellation = own,
                                .sender = loop.first,
                                .connection = connection.get(),
                                .layer = &layer,
                                .inputs = &inputs,
                                .output = output.get(),
                                .configured_output = std::move(configured),
                                .capture_start = InputFeed::Clock::now(),
                                .timing = std::make_shared<timing::AudioTiming>(false, 2),
                                .err_fd = err.fd()};
  }
};

// Plays a 1 kHz tone at half scale on the default output and returns the loudest sample the
// reference ring took within 6 s.
double tone_peak(host::AudioConnection& connection, ReferenceStream& reference) {
  auto played = playback::open_shared_output(connection);
  EXPECT_TRUE(played) << played.error();
  if (!played) return 0.0;
  // An idle null sink renders ahead, so the first request may take up to two seconds.
  double peak = 0.0;
  const auto until = std::chrono::steady_clock::now() + 6s;
  // Counts samples across all blocks, so the sine runs on without a jump; one period is 48
  // samples.
  std::uint64_t n = 0;
  std::vector<float> block(960);
  // Ends early at 0.25, half of the tone's peak of 0.5. Silence never gets there and runs into the
  // deadline, so callers compare the result with the same 0.25.
  while (std::chrono::steady_clock::now() < until && peak < 0.25) {
    // Fills the playout ring on each round, so the tone does not break off during the sleep below.
    while (played->playout.has_room(1)) {
      const double value =
          0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n++) / 48'000.0);
      (void)played->playout.push(playback::StereoFrame{value, value});
    }
    const auto got = reference.samples.pop_into(block);
    for (std::size_t i = 0; i < got; ++i) peak = std::max(peak, std::abs(double(block[i])));
    std::this_thread::sleep_for(5ms);
  }
  return peak;
}

TEST(EchoReference, PulseSinkMonitorHearsTheTone) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  Rig rig(host::AudioBackend::PulseAudio);
  ASSERT_NE(rig.output, nullptr);

  // Without own echo cancellation neither kind of reference is set up: no recording and no
  // fallback to the worker's playback.
  capture::CaptureStream off;
  open_echo_reference(rig.request(false), off);
  EXPECT_FALSE(off.reference.has_value());
  EXPECT_FALSE(off.own_playback_reference);

  capture::CaptureStream capture;
  capture.generation = 4;
  open_echo_reference(rig.request(true), capture);
  EXPECT_EQ(rig.err.text(), "");
  ASSERT_TRUE(capture.reference.has_value());
  EXPECT_FALSE(capture.own_playback_reference);
  EXPECT_EQ(capture.reference_output_name, host::device_display_name(*rig.output));
  EXPECT_EQ(capture.reference->out_channels, 2U);
  // 38,400 samples are 19,200 frames of two channels. The mono sink in the next test gets a ring
  // of 19,200 for the same number of frames.
  EXPECT_EQ(capture.reference->samples.capacity(), 38'400U);

  EXPECT_GT(tone_peak(*rig.connection, *capture.reference), 0.25);
  EXPECT_GT(capture.reference->timing.available(), 0U);  // a stamp per callback

  // A second call replaces the first recording.
  open_echo_reference(rig.request(true, "pulseaudio:speaker"), capture);
  ASSERT_TRUE(capture.reference.has_value());
  EXPECT_EQ(rig.err.text(), "");
}

TEST(EchoReference, SixChannelSinkGivesAStereoRing) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl",
                        {"load-module", "module-null-sink", "sink_name=six", "channels=6"}),
            0);
  Rig rig(host::AudioBackend::PulseAudio);
  capture::CaptureStream capture;
  open_echo_reference(rig.request(true, "pulseaudio:six"), capture);
  EXPECT_EQ(rig.err.text(), "");
  ASSERT_TRUE(capture.reference.has_value());
  // The ring does not follow the sink's six channels, which would take 115,200 samples for 19,200
  // frames.
  EXPECT_EQ(capture.reference->out_channels, 2U);
  EXPECT_EQ(capture.reference->samples.capacity(), 38'400U);

  ASSERT_EQ(session.run("/usr/bin/pactl",
                        {"load-module", "module-null-sink", "sink_name=mono", "channels=1"}),
            0);
  // A separate stream, since a second call on `capture` would replace its recording.
  capture::CaptureStream mono;
  open_echo_reference(rig.request(true, "pulseaudio:mono"), mono);
  ASSERT_TRUE(mono.reference.has_value());
  EXPECT_EQ(mono.reference->samples.capacity(), 19'200U);
}

// A sink node cannot be opened for input, so a configured one does not qualify; with no output
// configured the default-sink pseudo-node records what the default sink plays.
TEST(EchoReference, PipeWireRecordsTheDefaultSinkOnly) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker"}),
            0);
  std::unique_ptr<Rig> rig;
  // Tries for up to 10 s, 200 times 50 ms, until the session offers a default output. The Rig is
  // built anew each time because it looks up its devices only on construction.
  for (int i = 0; i < 200; ++i) {
    rig = std::make_unique<Rig>(host::AudioBackend::PipeWire);
    if (rig->output != nullptr) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(rig->output, nullptr);
  capture::CaptureStream configured;
  open_echo_reference(rig->request(true, "pipewire:speaker"), configured);
  // The configured name does not quietly turn into the default sink: the stream uses the worker's
  // own playback and the reason is written to the error pipe.
  EXPECT_TRUE(configured.own_playback_reference);
  EXPECT_FALSE(configured.reference.has_value());
  EXPECT_EQ(rig->err.text(),
            "output recording unavailable, using Marvek's playback as the echo reference: "
            "pipewire:speaker cannot be recorded as an output\n");

  capture::CaptureStream by_default;
  open_echo_reference(rig->request(true), by_default);
  // Same pipe as above, now empty: text() already handed out the first message, so this sees only
  // what the second call wrote.
  EXPECT_EQ(rig->err.text(), "");
  ASSERT_TRUE(by_default.reference.has_value());
  EXPECT_FALSE(by_default.own_playback_reference);
  // The tone has to arrive through the recording itself, which shows that the default sink is
  // really being heard and not merely opened.
  EXPECT_GT(tone_peak(*rig->connection, *by_default.reference), 0.25);
}

TEST(EchoReference, AlsaFallsBackToOwnPlayback) {
  Rig rig(host::AudioBackend::Alsa);
  capture::CaptureStream capture;
  open_echo_reference(rig.request(true), capture);
  // The flag and the recording exclude each other: with the fallback there is no reference ring,
  // and the message names the backend rather than a device.
  EXPECT_TRUE(capture.own_playback_reference);
  EXPECT_FALSE(capture.reference.has_value());
  EXPECT_EQ(rig.err.text(),
            "output recording unavailable, using Marvek's playback as the echo reference: ALSA "
            "cannot record an output device\n");
}

}  // namespace
}  // namespace marvek::media_worker::reference
