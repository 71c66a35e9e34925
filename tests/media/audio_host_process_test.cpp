// The PipeWire client of the media worker's device layer against a private headless PipeWire
// session: a null sink as the speaker and a virtual source as the microphone.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fd.hpp"
#include "media-worker/capture/microphone.hpp"
#include "media-worker/host/alsa.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/pipewire.hpp"
#include "media-worker/host/pulse.hpp"
#include "media-worker/host/system_layer.hpp"
#include "media-worker/playback/stream.hpp"
#include "media-worker/restart/restart.hpp"
#include "media/headless_pipewire.hpp"

namespace marvek::media_worker::host {
namespace {

using namespace std::chrono_literals;

// WirePlumber picks up new nodes and defaults asynchronously; poll until it has.
std::unique_ptr<AudioConnection> connect_when(const std::function<bool(AudioConnection&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto connection = connect_pipewire();
    if (connection && ready(**connection)) return std::move(*connection);
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// A microphone stream on a virtual source "mic_feed", reporting to its own loop.
struct FedMicrophone {
  std::unique_ptr<AudioConnection> connection;
  std::unique_ptr<Device> mic;
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(8);
  std::optional<capture::CaptureStream> stream;
};

// Returns once the stream runs (a fatal failure where it does not).
void open_fed_microphone(testing::HeadlessPipeWire& session, std::uint64_t generation,
                         FedMicrophone& m) {
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=mic_feed",
                                           "media.class=Audio/Source/Virtual"}),
            0);
  m.connection = connect_when([](AudioConnection& c) {
    for (const auto& d : c.devices(Direction::Input)) {
      if (d->name() == "mic_feed") return true;
    }
    return false;
  });
  ASSERT_NE(m.connection, nullptr);
  for (auto& d : m.connection->devices(Direction::Input)) {
    if (d->name() == "mic_feed") m.mic = std::move(d);
  }
  auto stream = capture::open_microphone(
      *m.connection, m.mic.get(), "Microphone", m.loop.first, reference::InputFeed::Clock::now(),
      std::make_shared<timing::AudioTiming>(false, 2), generation);
  ASSERT_TRUE(stream) << stream.error();
  m.stream.emplace(std::move(*stream));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (m.stream->timing.available() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(m.stream->timing.available(), 0U);
}

std::vector<std::string> ids(AudioConnection& connection, Direction direction) {
  std::vector<std::string> out;
  for (const auto& device : connection.devices(direction)) out.push_back(*device_id(*device));
  return out;
}

TEST(PipeWireHost, ListsDevicesAndDefaults) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker",
                                           "sink_properties=device.description=Test-Speaker"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=mic_feed",
                                           "media.class=Audio/Source/Virtual"}),
            0);

  auto connection = connect_when([](AudioConnection& c) {
    auto sink = c.default_device(Direction::Output);
    return sink && c.default_device(Direction::Input) != nullptr;
  });
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->backend(), AudioBackend::PipeWire);
  const auto outputs = ids(*connection, Direction::Output);
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), "pipewire:speaker"), outputs.end());
  const auto inputs = ids(*connection, Direction::Input);
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "pipewire:mic_feed"), inputs.end());

  const auto sink = connection->default_device(Direction::Output);
  EXPECT_EQ(device_id(*sink), "pipewire:speaker");
  EXPECT_EQ(device_display_name(*sink), "Test-Speaker");
}

// Devices plugged in after the listing are told to a watch: those before it at once, the later
// ones as they come; nodes that are no devices are not.
TEST(PipeWireHost, TellsOfDevicesAddedAfterTheListing) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  auto connection = connect_pipewire();
  ASSERT_TRUE(connection) << connection.error().message();
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=headset"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=usb",
                                           "media.class=Audio/Source/Virtual"}),
            0);
  std::mutex mutex;
  std::vector<std::pair<Direction, std::string>> told;
  const auto seen = [&](Direction direction, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (std::ranges::count(told, std::pair{direction, name}) == 1) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  // The server announces what pactl made a moment after it returns.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE((*connection)->watch_added_devices([&](Direction direction, const std::string& name) {
    std::lock_guard lock(mutex);
    told.emplace_back(direction, name);
  }));
  EXPECT_TRUE(seen(Direction::Output, "headset"));
  EXPECT_TRUE(seen(Direction::Input, "usb"));

  // A stream's node is no device.
  const auto tone = (session.runtime_dir() / "tone.wav").string();
  ASSERT_EQ(session.run("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth",
                                         "3", "sine", "440"}),
            0);
  auto player = session.start_tool("/usr/bin/pw-play", {"--target", "headset", tone});
  ASSERT_TRUE(player);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=later"}),
            0);
  EXPECT_TRUE(seen(Direction::Output, "later"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(told.size(), 3U);
}

TEST(PipeWireHost, NoServerIsUnavailable) {
  testing::TempDir empty;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
  auto connection = connect_pipewire();
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), DeviceLayerError::Kind::Unavailable);
  EXPECT_TRUE(connection.error().message().starts_with("no audio server: "))
      << connection.error().message();
}

// PipeWire is tried first and, once it connects and starts, the others are never touched.
TEST(PipeWireHost, ChosenFirstOnARealServer) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  struct Layer : DeviceLayer {
    Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(
        AudioBackend backend) override {
      tried.push_back(backend);
      if (backend == AudioBackend::PipeWire) return connect_pipewire();
      return tl::unexpected(DeviceLayerError::unavailable("not in this test"));
    }
    std::vector<AudioBackend> tried;
  } layer;
  timing::AudioTiming timing(false, 2);
  StartupFn<AudioBackend> start_up =
      [](std::unique_ptr<AudioConnection> connection) -> Result<AudioBackend, std::string> {
    return connection->backend();
  };
  auto chosen =
      connect_first(backend_candidates(std::nullopt, std::nullopt), layer, start_up, timing, 2);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, AudioBackend::PipeWire);
  EXPECT_EQ(layer.tried, std::vector<AudioBackend>{AudioBackend::PipeWire});
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

// The first sample of the tone (louder than a quarter), or the size when there is none.
std::size_t tone_onset(const std::vector<float>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.25F) return i;
  }
  return samples.size();
}

struct MicrophoneRun {
  std::vector<float> samples;
  std::vector<reference::CaptureStamp> stamps;
  std::uint32_t device_rate = 0;
};

// Plays a 1 kHz tone into a virtual source of the given format and records from it for about
// one second through the microphone stream.
MicrophoneRun record_tone(testing::HeadlessPipeWire& session, std::uint32_t rate,
                          std::uint32_t channels) {
  MicrophoneRun run;
  const auto tone = (session.runtime_dir() / "tone.wav").string();
  EXPECT_EQ(
      session.run("/usr/bin/sox", {"-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                   "-b", "16", tone, "synth", "5", "sine", "1000", "vol", "0.5"}),
      0);
  // A loopback: what is played into the sink "feed" comes out of the source "mic_feed".
  const auto format =
      " audio.rate=" + std::to_string(rate) + " audio.channels=" + std::to_string(channels);
  auto loopback =
      session.start_tool("/usr/bin/pw-loopback",
                         {"--capture-props=media.class=Audio/Sink node.name=feed" + format,
                          "--playback-props=media.class=Audio/Source node.name=mic_feed" + format});
  // The loopback settles its node's format shortly after the node appears.
  auto connection = connect_when([rate](AudioConnection& c) {
    for (const auto& d : c.devices(Direction::Input)) {
      if (d->name() == "mic_feed") return d->default_config(Direction::Input)->rate == rate;
    }
    return false;
  });
  if (connection == nullptr) return run;
  std::unique_ptr<Device> mic;
  for (auto& d : connection->devices(Direction::Input)) {
    if (d->name() == "mic_feed") mic = std::move(d);
  }
  run.device_rate = mic->default_config(Direction::Input)->rate;
  auto loop = channel::bounded<live::LoopMessage>(8);
  auto stream = capture::open_microphone(*connection, mic.get(), "Microphone", loop.first,
                                         reference::InputFeed::Clock::now(),
                                         std::make_shared<timing::AudioTiming>(false, 2), 1);
  EXPECT_TRUE(stream) << stream.error();
  if (!stream) return run;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool playing = false;
  std::optional<sandbox::ChildProcess> player;
  std::array<float, 960> chunk{};
  // Until one second after the tone came in.
  const auto heard = [&] { return tone_onset(run.samples) + 48'000 <= run.samples.size(); };
  while (std::chrono::steady_clock::now() < deadline && !heard()) {
    if (!playing) {
      player = session.start_tool("/usr/bin/pw-play", {"--target", "feed", tone});
      playing = true;
    }
    const auto n = stream->samples.pop_into(chunk);
    run.samples.insert(run.samples.end(), chunk.begin(), chunk.begin() + n);
    while (auto s = stream->timing.pop()) run.stamps.push_back(*s);
    std::this_thread::sleep_for(5ms);
  }
  return run;
}

// The tone's frequency in the second after it came in, from the median period between upward
// crossings (with hysteresis), so that a dropout on a busy machine does not skew it. A device
// rate taken for another (44.1 kHz for 48 kHz) would be off by 9 %.
double tone_frequency(const std::vector<float>& samples) {
  const auto onset = tone_onset(samples);
  if (onset + 48'000 > samples.size()) return 0;
  std::vector<std::size_t> periods;
  std::optional<std::size_t> last;
  bool low = false;
  for (std::size_t i = onset; i < onset + 48'000; ++i) {
    if (samples[i] < -0.1F) low = true;
    if (low && samples[i] > 0.1F) {
      low = false;
      if (last) periods.push_back(i - *last);
      last = i;
    }
  }
  if (periods.empty()) return 0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return 48'000.0 / static_cast<double>(periods[periods.size() / 2]);
}

// Positions never go back. A capture time may step back a little, by scheduling jitter: the
// skew estimate only shrinks when a callback runs sooner than all before it, and the
// resampler's backlog moves as blocks come out.
void expect_rising_stamps(const std::vector<reference::CaptureStamp>& stamps) {
  ASSERT_GT(stamps.size(), 10U);
  constexpr std::uint64_t kJitterNs = 20'000'000;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    EXPECT_GE(stamps[i].position, stamps[i - 1].position);
    EXPECT_GE(stamps[i].capture_ns + kJitterNs, stamps[i - 1].capture_ns) << "stamp " << i;
  }
  EXPECT_GT(stamps.back().capture_ns, stamps.front().capture_ns);
}

TEST(PipeWireMicrophone, HearsTheToneAt48kMono) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  const auto run = record_tone(session, 48'000, 1);
  ASSERT_LT(tone_onset(run.samples), run.samples.size());
  EXPECT_NEAR(tone_frequency(run.samples), 1000.0, 25.0);
  expect_rising_stamps(run.stamps);
}

TEST(PipeWireMicrophone, StereoAt44kComesOutAsMono48k) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  const auto run = record_tone(session, 44'100, 2);
  EXPECT_EQ(run.device_rate, 44'100U);
  ASSERT_LT(tone_onset(run.samples), run.samples.size());
  EXPECT_NEAR(tone_frequency(run.samples), 1000.0, 25.0);
  expect_rising_stamps(run.stamps);
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

// Records the monitor of the sink "speaker" as 48 kHz mono while `play` runs, and gives back
// what was recorded.
std::vector<float> record_speaker(testing::HeadlessPipeWire& session,
                                  const std::function<void()>& play) {
  const auto wav = (session.runtime_dir() / "speaker.wav").string();
  const auto raw = (session.runtime_dir() / "speaker.raw").string();
  auto recorder = session.start_tool(
      "/usr/bin/pw-record", {"--target", "speaker", "-P", "stream.capture.sink=true", "--rate",
                             "48000", "--channels", "1", "--format", "s16", wav});
  EXPECT_TRUE(recorder && recorder->id());
  if (!recorder || !recorder->id()) return {};
  play();
  // SIGINT lets the recorder finish the file's header.
  ::kill(*recorder->id(), SIGINT);
  for (int i = 0; i < 500 && !recorder->try_wait(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(session.run("/usr/bin/sox",
                        {wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", raw}),
            0);
  std::vector<float> samples;
  if (FILE* file = std::fopen(raw.c_str(), "rb")) {
    float value = 0;
    while (std::fread(&value, sizeof value, 1, file) == 1) samples.push_back(value);
    std::fclose(file);
  }
  return samples;
}

// Keeps the playout ring topped up with a 1 kHz tone at half scale for a while.
void play_tone(reference::RingProducer<playback::StereoFrame>& ring,
               std::chrono::milliseconds length = 2s) {
  const auto until = std::chrono::steady_clock::now() + length;
  std::uint64_t n = 0;
  while (std::chrono::steady_clock::now() < until) {
    while (ring.has_room(1)) {
      const double value = 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 48'000.0);
      (void)ring.push(playback::StereoFrame{value, value});
      ++n;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::unique_ptr<AudioConnection> connect_with_speaker(testing::HeadlessPipeWire& session) {
  EXPECT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker",
                                           "rate=48000", "channels=2"}),
            0);
  return connect_when([](AudioConnection& c) {
    auto sink = c.default_device(Direction::Output);
    return sink && sink->name() == "speaker";
  });
}

TEST(PipeWirePlayback, LivePlaybackIsHeardOnTheSinkMonitor) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  auto connection = connect_with_speaker(session);
  ASSERT_NE(connection, nullptr);
  const auto speaker = connection->default_device(Direction::Output);
  auto loop = channel::bounded<live::LoopMessage>(8);
  auto opened = playback::open_live_playback(*connection, *speaker, "Voice chat", loop.first,
                                             reference::InputFeed::Clock::now(),
                                             std::make_shared<timing::AudioTiming>(false, 2));
  ASSERT_TRUE(opened) << opened.error();
  const auto heard = record_speaker(session, [&] { play_tone(opened->playout); });
  ASSERT_LT(tone_onset(heard), heard.size());
  EXPECT_NEAR(tone_frequency(heard), 1000.0, 25.0);

  // One record per callback: the frames written so far rise, and so do the hear times.
  std::vector<playback::PlaybackTiming> records;
  while (auto record = opened->timing.pop()) records.push_back(*record);
  ASSERT_GT(records.size(), 10U);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_GT(records[i].frames, records[i - 1].frames);
  }
  EXPECT_GT(records.back().hear_ns, records.front().hear_ns);
  EXPECT_EQ(loop.second.size(), 0U);  // no stream failure reached the loop
}

TEST(PipeWirePlayback, SharedOutputPlaysOnTheDefaultSink) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  auto connection = connect_with_speaker(session);
  ASSERT_NE(connection, nullptr);
  auto output = playback::open_shared_output(*connection);
  ASSERT_TRUE(output) << output.error();
  const auto heard = record_speaker(session, [&] { play_tone(output->playout); });
  ASSERT_LT(tone_onset(heard), heard.size());
  EXPECT_NEAR(tone_frequency(heard), 1000.0, 25.0);
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

// A source whose module is unloaded fails the microphone stream, and the failure reaches the
// live loop tagged with the stream's generation.
TEST(PipeWireMicrophone, UnpluggedSourceReachesTheLoop) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  FedMicrophone m;
  ASSERT_NO_FATAL_FAILURE(open_fed_microphone(session, 5, m));
  EXPECT_EQ(m.loop.second.size(), 0U);

  ASSERT_EQ(session.run("/usr/bin/pactl", {"unload-module", "module-null-sink"}), 0);
  auto received = m.loop.second.receive_for(10s);
  ASSERT_TRUE(received.message);
  const auto* failed = std::get_if<live::loop_message::StreamFailed>(&*received.message);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->stale_check);
  EXPECT_EQ(failed->stream_generation, 5U);
  EXPECT_EQ(failed->text, "microphone: audio device removed: mic_feed");
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

// Records `source` as raw 48 kHz mono f32 while `play` runs; in small fragments, since the
// recorder drops what it holds when it is stopped.
std::vector<float> record_raw(testing::HeadlessPipeWire& session, const std::string& source,
                              const std::function<void()>& play) {
  const auto raw = (session.runtime_dir() / "recorded.raw").string();
  auto recorder = session.start_tool("/usr/bin/parecord",
                                     {"--raw", "-d", source, "--format=float32le", "--rate=48000",
                                      "--channels=1", "--latency-msec=20", raw});
  EXPECT_TRUE(recorder && recorder->id());
  if (!recorder || !recorder->id()) return {};
  play();
  ::kill(*recorder->id(), SIGINT);
  for (int i = 0; i < 500 && !recorder->try_wait(); ++i) std::this_thread::sleep_for(10ms);
  std::vector<float> samples;
  if (FILE* file = std::fopen(raw.c_str(), "rb")) {
    float value = 0;
    while (std::fread(&value, sizeof value, 1, file) == 1) samples.push_back(value);
    std::fclose(file);
  }
  return samples;
}

TEST(PulseHost, ListsTheDaemonsDevices) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  EXPECT_TRUE(pulse_server_reachable());
  auto connection = connect_pulse();
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ((*connection)->backend(), AudioBackend::PulseAudio);
  const auto sink = (*connection)->default_device(Direction::Output);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(device_id(*sink), "pulseaudio:speaker");
  // The daemon's only source is the sink's monitor: listed, since it is the echo reference;
  // the device listing keeps it out of the microphones.
  const auto inputs = (*connection)->devices(Direction::Input);
  ASSERT_EQ(inputs.size(), 1U);
  EXPECT_EQ(device_id(*inputs[0]), "pulseaudio:speaker.monitor");

  SystemDeviceLayer layer;
  const auto found = default_pulse_device(layer, Direction::Output);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "pulseaudio:speaker");
  EXPECT_EQ(found->second, device_display_name(*sink));
}

TEST(PulseHost, NoDaemonIsUnavailable) {
  testing::HeadlessPipeWire session(testing::SoundServer::None);
  ASSERT_TRUE(session.ready());
  EXPECT_FALSE(pulse_server_reachable());
  auto connection = connect_pulse();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), DeviceLayerError::Kind::Unavailable);
}

TEST(PulseHost, SharedOutputIsHeardOnTheMonitor) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  auto connection = connect_pulse();
  ASSERT_TRUE(connection) << connection.error().message();
  auto output = playback::open_shared_output(**connection);
  ASSERT_TRUE(output) << output.error();
  // An idle null sink of the daemon renders two seconds ahead, so a new stream may wait that
  // long for its first request.
  const auto heard =
      record_raw(session, "speaker.monitor", [&] { play_tone(output->playout, 4s); });
  ASSERT_LT(tone_onset(heard), heard.size());
  EXPECT_NEAR(tone_frequency(heard), 1000.0, 25.0);
}

// Plays a 1 kHz tone of `seconds` into the sink `feed` and records the stream until a second
// of it is heard (at most 10 s), with the capture stamps on the way.
std::vector<float> record_tone(testing::HeadlessPipeWire& session, capture::CaptureStream& stream,
                               int seconds,
                               std::vector<reference::CaptureStamp>* stamps = nullptr) {
  const auto tone = (session.runtime_dir() / "tone.wav").string();
  EXPECT_EQ(session.run("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth",
                                         std::to_string(seconds), "sine", "1000", "vol", "0.5"}),
            0);
  auto player = session.start_tool("/usr/bin/paplay", {"-d", "feed", tone});
  std::vector<float> samples;
  std::array<float, 960> chunk{};
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline &&
         tone_onset(samples) + 48'000 > samples.size()) {
    const auto n = stream.samples.pop_into(chunk);
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + n);
    while (auto s = stream.timing.pop()) {
      if (stamps != nullptr) stamps->push_back(*s);
    }
    std::this_thread::sleep_for(5ms);
  }
  return samples;
}

// The next message of the loop within 10 s, when it is a stream failure.
std::optional<live::loop_message::StreamFailed> next_failure(live::LoopReceiver& loop) {
  auto received = loop.receive_for(10s);
  if (!received.message) return std::nullopt;
  const auto* failed = std::get_if<live::loop_message::StreamFailed>(&*received.message);
  if (failed == nullptr) return std::nullopt;
  return *failed;
}

TEST(PulseHost, MicrophoneHearsTheToneUntilUnplugged) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=feed"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-remap-source",
                                           "master=feed.monitor", "source_name=mic"}),
            0);
  auto connection = connect_pulse();
  ASSERT_TRUE(connection) << connection.error().message();
  std::unique_ptr<Device> mic;
  for (auto& d : (*connection)->devices(Direction::Input)) {
    if (d->name() == "mic") mic = std::move(d);
  }
  ASSERT_NE(mic, nullptr);
  auto loop = channel::bounded<live::LoopMessage>(8);
  auto stream = capture::open_microphone(**connection, mic.get(), "Microphone", loop.first,
                                         reference::InputFeed::Clock::now(),
                                         std::make_shared<timing::AudioTiming>(false, 2), 1);
  ASSERT_TRUE(stream) << stream.error();
  std::vector<reference::CaptureStamp> stamps;
  const std::vector<float> samples = record_tone(session, *stream, 5, &stamps);
  ASSERT_LT(tone_onset(samples), samples.size());
  EXPECT_NEAR(tone_frequency(samples), 1000.0, 25.0);
  expect_rising_stamps(stamps);
  EXPECT_EQ(loop.second.size(), 0U);

  // Unplugged: the source's module unloaded ends the stream, and the loop hears of it.
  ASSERT_EQ(session.run("/usr/bin/pactl", {"unload-module", "module-remap-source"}), 0);
  const auto failed = next_failure(loop.second);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stream_generation, 1U);
  EXPECT_TRUE(failed->text.starts_with("microphone: PulseAudio stream ended: ")) << failed->text;
}

// A microphone opened as the server's default ends when the default moves to another source,
// and opened again it is the default of then: the server may have put a stand-in there while the
// device was gone. One chosen by name stays where it is, and so do the default speakers.
TEST(PulseHost, ADefaultMicrophoneFollowsTheServersDefault) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  // "mic" hears the tone played into "feed"; the stand-in "other" hears a silent sink.
  for (const char* sink : {"sink_name=feed", "sink_name=quiet"}) {
    ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", sink}), 0);
  }
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-remap-source",
                                           "master=feed.monitor", "source_name=mic"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-remap-source",
                                           "master=quiet.monitor", "source_name=other"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-source", "other"}), 0);
  auto connection = connect_pulse();
  ASSERT_TRUE(connection) << connection.error().message();
  std::unique_ptr<Device> by_default = (*connection)->default_device(Direction::Input);
  ASSERT_NE(by_default, nullptr);
  ASSERT_EQ(by_default->name(), "other");
  std::unique_ptr<Device> by_name;
  for (auto& d : (*connection)->devices(Direction::Input)) {
    if (d->name() == "other") by_name = std::move(d);
  }
  ASSERT_NE(by_name, nullptr);
  const auto timing = std::make_shared<timing::AudioTiming>(false, 2);
  auto default_loop = channel::bounded<live::LoopMessage>(8);
  auto named_loop = channel::bounded<live::LoopMessage>(8);
  auto followed =
      capture::open_microphone(**connection, by_default.get(), "Microphone", default_loop.first,
                               reference::InputFeed::Clock::now(), timing, 1);
  ASSERT_TRUE(followed) << followed.error();
  auto kept = capture::open_microphone(**connection, by_name.get(), "Microphone", named_loop.first,
                                       reference::InputFeed::Clock::now(), timing, 2);
  ASSERT_TRUE(kept) << kept.error();
  // The speakers play on where they are: following them would restart the microphone too.
  const std::unique_ptr<Device> speakers = (*connection)->default_device(Direction::Output);
  ASSERT_NE(speakers, nullptr);
  auto speaker_loop = channel::bounded<live::LoopMessage>(8);
  auto playing =
      playback::open_live_playback(**connection, *speakers, "Voice chat", speaker_loop.first,
                                   reference::InputFeed::Clock::now(), timing);
  ASSERT_TRUE(playing) << playing.error();
  ASSERT_EQ(session.run("/usr/bin/pactl",
                        {"set-default-sink", speakers->name() == "feed" ? "quiet" : "feed"}),
            0);

  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-source", "mic"}), 0);
  const auto failed = next_failure(default_loop.second);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stream_generation, 1U);
  EXPECT_EQ(failed->text, "microphone: the default device changed to mic");
  EXPECT_FALSE(named_loop.second.receive_for(500ms).message);
  EXPECT_FALSE(speaker_loop.second.receive_for(100ms).message);

  // Opened again from the device the session started with, it hears the new default.
  auto outcome_loop = channel::bounded<live::LoopMessage>(8);
  std::thread(restart::reopen_capture,
              restart::AudioRestartJob{.sender = outcome_loop.first,
                                       .connection = std::move(*connection),
                                       .input = std::move(by_default),
                                       .output = nullptr,
                                       .configured_output = std::nullopt,
                                       .configured_input = std::nullopt,
                                       .input_devices = {},
                                       .own_echo_cancellation = false,
                                       .names = {"Microphone", "Audio test"},
                                       .capture_start = reference::InputFeed::Clock::now(),
                                       .timing = timing,
                                       .generation = 3,
                                       .outcome = outcome_loop.first,
                                       .layer = std::make_shared<SystemDeviceLayer>(),
                                       .err_fd = -1})
      .detach();
  auto done = outcome_loop.second.receive_for(10s);
  ASSERT_TRUE(done.message);
  auto* reopened = std::get_if<live::loop_message::RestartDone>(&*done.message);
  ASSERT_NE(reopened, nullptr);
  ASSERT_TRUE(reopened->outcome->microphone) << reopened->outcome->microphone.error();
  const std::vector<float> samples = record_tone(session, *reopened->outcome->microphone, 3);
  ASSERT_LT(tone_onset(samples), samples.size());
  EXPECT_NEAR(tone_frequency(samples), 1000.0, 25.0);
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

// What connect_first wrote to its error descriptor, and what it chose.
struct FallThrough {
  Result<AudioBackend, std::string> chosen = tl::unexpected(std::string());
  std::string lines;
};

FallThrough fall_through(const StartupFn<AudioBackend>& start_up) {
  SystemDeviceLayer layer;
  timing::AudioTiming timing(false, 2);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  FallThrough out;
  out.chosen = connect_first(backend_candidates(std::nullopt, std::nullopt), layer, start_up,
                             timing, write_end.get());
  write_end.reset();
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto n = ::read(read_end.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    out.lines.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

TEST(BackendFallThrough, PulseDaemonAloneIsChosenAfterPipeWire) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  const auto result = fall_through(
      [](std::unique_ptr<AudioConnection> connection) -> Result<AudioBackend, std::string> {
        return connection->backend();
      });
  ASSERT_TRUE(result.chosen) << result.chosen.error();
  EXPECT_EQ(*result.chosen, AudioBackend::PulseAudio);
  EXPECT_TRUE(result.lines.starts_with("audio host PipeWire unavailable: ")) << result.lines;
  EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), '\n'), 1) << result.lines;
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

std::unique_ptr<Device> alsa_device(AudioConnection& connection, Direction direction,
                                    const std::string& name) {
  for (auto& device : connection.devices(direction)) {
    if (device->name() == name) return std::move(device);
  }
  return nullptr;
}

// alsa-lib's null PCM: playback callbacks run at the device's pace with the default buffer
// size, and the microphone reads its silence as 48 kHz mono with stamps.
TEST(AlsaHost, NullPcmPlaysAndRecords) {
  auto connection = connect_alsa();
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ((*connection)->backend(), AudioBackend::Alsa);
  const auto speaker = alsa_device(**connection, Direction::Output, "null");
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(device_id(*speaker), "alsa:null");

  auto loop = channel::bounded<live::LoopMessage>(8);
  auto output = playback::open_live_playback(**connection, *speaker, "Voice chat", loop.first,
                                             reference::InputFeed::Clock::now(),
                                             std::make_shared<timing::AudioTiming>(false, 2));
  ASSERT_TRUE(output) << output.error();
  EXPECT_FALSE(output->format.buffer_frames);  // the device's own default
  const auto mic = alsa_device(**connection, Direction::Input, "null");
  ASSERT_NE(mic, nullptr);
  auto stream = capture::open_microphone(**connection, mic.get(), "Microphone", loop.first,
                                         reference::InputFeed::Clock::now(),
                                         std::make_shared<timing::AudioTiming>(false, 2), 3);
  ASSERT_TRUE(stream) << stream.error();

  const auto started = std::chrono::steady_clock::now();
  std::vector<float> samples;
  std::vector<reference::CaptureStamp> stamps;
  std::array<float, 960> chunk{};
  while (std::chrono::steady_clock::now() < started + 500ms) {
    const auto n = stream->samples.pop_into(chunk);
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + n);
    while (auto s = stream->timing.pop()) stamps.push_back(*s);
    std::this_thread::sleep_for(10ms);
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Paced like a real device: about as many samples as time went by, no more.
  EXPECT_GT(samples.size(), 48'000 * 0.2);
  EXPECT_LT(static_cast<double>(samples.size()), 48'000 * seconds + 4'800);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0F; }));
  expect_rising_stamps(stamps);

  std::vector<playback::PlaybackTiming> records;
  while (auto record = output->timing.pop()) records.push_back(*record);
  ASSERT_GT(records.size(), 10U);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_GT(records[i].frames, records[i - 1].frames);
  }
  EXPECT_EQ(loop.second.size(), 0U);
}

// The pulse PCM of the ALSA plugins, served by pipewire-pulse: what the ALSA stream plays
// reaches the null sink.
TEST(AlsaHost, PulsePcmIsHeardOnTheSinkMonitor) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_NE(connect_with_speaker(session), nullptr);  // the sink is the default now
  auto connection = connect_alsa();
  ASSERT_TRUE(connection) << connection.error().message();
  const auto pcm = alsa_device(**connection, Direction::Output, "pulse");
  ASSERT_NE(pcm, nullptr);
  auto loop = channel::bounded<live::LoopMessage>(8);
  auto output = playback::open_live_playback(**connection, *pcm, "Voice chat", loop.first,
                                             reference::InputFeed::Clock::now(),
                                             std::make_shared<timing::AudioTiming>(false, 2));
  ASSERT_TRUE(output) << output.error();
  const auto heard = record_speaker(session, [&] { play_tone(output->playout); });
  ASSERT_LT(tone_onset(heard), heard.size());
  EXPECT_NEAR(tone_frequency(heard), 1000.0, 25.0);
}

// With no server at all, each backend fails in turn and the error joins the three.
TEST(BackendFallThrough, NoServerJoinsTheThreeFailures) {
  testing::HeadlessPipeWire session(testing::SoundServer::None);
  ASSERT_TRUE(session.ready());
  const auto result = fall_through(
      [](std::unique_ptr<AudioConnection> connection) -> Result<AudioBackend, std::string> {
        auto output = playback::open_shared_output(*connection);
        if (!output) return tl::unexpected(output.error());
        return connection->backend();
      });
  ASSERT_FALSE(result.chosen);
  const auto& error = result.chosen.error();
  const auto pipewire = error.find("PipeWire: ");
  const auto pulse = error.find("; PulseAudio: ");
  const auto alsa = error.find("; Alsa: ");
  EXPECT_EQ(pipewire, 0U) << error;
  EXPECT_NE(pulse, std::string::npos) << error;
  EXPECT_NE(alsa, std::string::npos) << error;
  EXPECT_LT(pulse, alsa) << error;
  EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), '\n'), 3) << result.lines;
  EXPECT_TRUE(result.lines.starts_with("audio host PipeWire unavailable: ")) << result.lines;
}

}  // namespace
}  // namespace marvek::media_worker::host

namespace marvek::media_worker::host {
namespace {

// The server going away reaches the stream's error callback as a PipeWire server error, and
// from there the live loop, once.
TEST(PipeWireMicrophone, ServerErrorReachesTheLoopOnce) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  FedMicrophone m;
  ASSERT_NO_FATAL_FAILURE(open_fed_microphone(session, 9, m));

  session.kill_daemon(1);  // pipewire itself
  std::vector<std::string> texts;
  for (auto received = m.loop.second.receive_for(5s); received.message;
       received = m.loop.second.receive_for(500ms)) {
    const auto* failed = std::get_if<live::loop_message::StreamFailed>(&*received.message);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->stream_generation, 9U);
    texts.push_back(failed->text);
  }
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) {
                            return t.starts_with("microphone: PipeWire server error: ");
                          }),
            1)
      << ::testing::PrintToString(texts);
}

}  // namespace
}  // namespace marvek::media_worker::host
