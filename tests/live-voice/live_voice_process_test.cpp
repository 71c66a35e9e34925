// Live voice end to end: a tone played into client A's virtual microphone leaves A's media
// worker as packets, goes through A's connection to a real mumble-server, comes back to client
// B's connection as voice packets and is played by B's media worker into a null sink, where
// pw-record and sox take it up. Both workers run in their sandboxes on one private headless
// PipeWire; both connections are the built ones, logged in to the same channel.

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <numbers>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "media/headless_pipewire.hpp"
#include "session/tls/connect_task.hpp"
#include "session/workers/media.hpp"
#include "support/mumble_server.hpp"
#include "support/test_certificate.hpp"
#include "support/tone_energy.hpp"

namespace marvek::session::workers {
namespace {

namespace asio = boost::asio;
namespace cmd = ipc::media::command;
namespace media = ipc::media;
namespace connection = session::connection;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

const std::string kWorker = MARVEK_BIN_DIR "/marvek-media-worker";

using test::energy_at;

media::command::Configure configure(const std::string& input, const std::string& output) {
  media::command::Configure c{64'000, 5, {}, std::nullopt};
  c.settings.transmit = media::TransmitMode::Continuous;
  c.settings.noise_suppression = false;
  c.settings.automatic_gain = false;
  c.settings.echo_cancellation = media::EchoMode::Off;
  c.settings.input_device = input;
  c.settings.output_device = output;
  return c;
}

// 20 ms Opus frames of a sine at `hz`.
std::vector<Bytes> tone_packets(double hz, int frames) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(error, OPUS_OK);
  std::vector<Bytes> packets;
  std::array<float, 960> pcm{};
  for (int f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      const double t = static_cast<double>(f * 960 + static_cast<int>(i)) / 48'000.0;
      pcm[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * t));
    }
    Bytes out(1'000);
    const int n = opus_encode_float(encoder, pcm.data(), 960, out.data(), 1'000);
    if (n <= 0) {
      ADD_FAILURE() << "opus_encode_float: " << n;
      break;
    }
    out.resize(static_cast<std::size_t>(n));
    packets.push_back(std::move(out));
  }
  opus_encoder_destroy(encoder);
  return packets;
}

struct Client {
  std::optional<connection::CommandSender> commands;
  std::optional<connection::Receiver<connection::SessionEvent>> events;
  std::future<Result<void, ConnectionError>> outcome;
  std::optional<std::uint32_t> own_session;
};

class LiveVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(sound.ready());
    for (const char* sink : {"speaker_a", "speaker_b"}) {
      ASSERT_EQ(sound.run("/usr/bin/pactl", {"load-module", "module-null-sink",
                                             std::string("sink_name=") + sink, "rate=48000"}),
                0);
    }
    // What is played into the sink "feed" comes out of the source "mic_feed".
    loopback = sound.start_tool(
        "/usr/bin/pw-loopback",
        {"--capture-props=media.class=Audio/Sink node.name=feed audio.rate=48000 audio.channels=1",
         "--playback-props=media.class=Audio/Source node.name=mic_feed audio.rate=48000 "
         "audio.channels=1"});
    ASSERT_TRUE(loopback);
    tone = (sound.runtime_dir() / "tone.wav").string();
    ASSERT_EQ(sound.run("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth",
                                         "12", "sine", "440", "vol", "0.5"}),
              0);
    for (int i = 0; i < 100; ++i) {
      if (sound.run("/bin/sh", {"-c", "pactl list short sources | grep -q mic_feed"}) == 0) break;
      std::this_thread::sleep_for(50ms);
    }
    std::string why;
    server = test::MumbleServer::start({}, why);
    ASSERT_TRUE(server) << why;
  }

  static test::CertificateOptions identity_options(const std::string& name) {
    test::CertificateOptions options;
    options.common_name = name;
    options.dns_names = {};
    return options;
  }

  // One connection attempt on the runtime; the driver's ends stay with the test.
  Client connect(const std::string& name, const test::TestCertificate& certificate,
                 std::optional<std::string> pin) {
    auto request = std::make_unique<connection::ConnectRequest>();
    request->target.host = "127.0.0.1";
    request->target.port = server->port();
    request->target.certificate_sha256 = std::move(pin);
    request->target.username = name;
    request->identity = certificate.identity();
    request->login.muted = false;  // a fresh login is muted
    auto [command_tx, command_rx] = connection::make_channel<connection::SessionCommand>(
        rt.executor(), connection::kCommandChannelCapacity);
    auto [event_tx, event_rx] = connection::make_channel<connection::SessionEvent>(
        rt.executor(), connection::kEventChannelCapacity);
    request->commands = std::move(command_rx);
    request->events = std::move(event_tx);
    Client client;
    client.commands.emplace(std::move(command_tx));
    client.events.emplace(std::move(event_rx));
    client.outcome = asio::co_spawn(asio::make_strand(rt.executor()),
                                    connection::connect(std::move(request)), asio::use_future);
    return client;
  }

  // Waits until the client is synced; its own session.
  static bool synced(Client& client, std::chrono::milliseconds patience = 20s) {
    const auto until = SteadyTime::now() + patience;
    while (SteadyTime::now() < until) {
      while (auto event = client.events->try_receive()) {
        if (const auto* s = std::get_if<connection::event::ServerSynced>(&*event)) {
          client.own_session = s->own_session;
          return true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  MediaWorker start_worker() {
    MediaWorkerOptions options;
    options.worker = kWorker;
    auto started =
        asio::co_spawn(asio::make_strand(rt.executor()), boxed(rt, options), asio::use_future)
            .get();
    EXPECT_TRUE(*started) << started->error().debug();
    if (!*started) throw std::runtime_error("no media worker");
    return std::move(**started);
  }
  static asio::awaitable<std::optional<Result<MediaWorker, ConnectionError>>> boxed(
      runtime::Runtime& r, const MediaWorkerOptions& options) {
    co_return co_await start_media_worker(r, options);
  }

  // Events of `worker` until a status line with `text`.
  static bool wait_status(MediaWorker& worker, const std::string& text,
                          std::chrono::milliseconds patience = 15s) {
    const auto until = SteadyTime::now() + patience;
    while (SteadyTime::now() < until) {
      auto event = worker.events.try_recv();
      if (!event) {
        if (event.error().kind() == sync::ChannelError::Kind::Closed) return false;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (const auto* s = std::get_if<media::event::Status>(&*event); s && s->text == text) {
        return true;
      }
    }
    return false;
  }

  testing::HeadlessPipeWire sound;
  std::optional<sandbox::ChildProcess> loopback;
  std::string tone;
  std::unique_ptr<test::MumbleServer> server;
  runtime::Runtime rt;
};

// The recording of a sink as 48 kHz mono samples.
std::vector<float> read_recording(testing::HeadlessPipeWire& sound, const std::string& wav) {
  const auto raw = (sound.runtime_dir() / "recording.raw").string();
  EXPECT_EQ(sound.run("/usr/bin/sox",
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

TEST_F(LiveVoice, AToneFromAsMicrophoneIsPlayedByBThroughTheServer) {
  // First contact pins the server's certificate.
  test::TestCertificate a_identity = test::TestCertificate::generate(identity_options("alice"));
  test::TestCertificate b_identity = test::TestCertificate::generate(identity_options("bob"));
  std::string pin;
  {
    Client first = connect("first", a_identity, std::nullopt);
    auto outcome = first.outcome.get();
    ASSERT_FALSE(outcome);
    ASSERT_EQ(outcome.error().kind(), ConnectionError::Kind::CertificateConfirmation);
    pin = outcome.error().fingerprint();
  }
  Client a = connect("alice", a_identity, pin);
  Client b = connect("bob", b_identity, pin);
  ASSERT_TRUE(synced(a)) << server->log();
  ASSERT_TRUE(synced(b)) << server->log();

  MediaWorker a_media = start_worker();
  MediaWorker b_media = start_worker();
  a_media.commands.offer(configure("pipewire:mic_feed", "pipewire:speaker_a"));
  a_media.commands.offer(cmd::Transmit{7, false, false});
  b_media.commands.offer(configure("pipewire:mic_feed", "pipewire:speaker_b"));
  b_media.commands.offer(cmd::Transmit{1, true, false});
  ASSERT_TRUE(wait_status(a_media, "Audio ready"));
  ASSERT_TRUE(wait_status(b_media, "Audio ready · microphone muted"));

  const auto wav = (sound.runtime_dir() / "speaker_b.wav").string();
  auto recorder = sound.start_tool(
      "/usr/bin/pw-record", {"--target", "speaker_b", "-P", "stream.capture.sink=true", "--rate",
                             "48000", "--channels", "1", "--format", "f32", wav});
  ASSERT_TRUE(recorder && recorder->id());
  auto player = sound.start_tool("/usr/bin/pw-play", {"--target", "feed", tone});
  ASSERT_TRUE(player);

  // A second stream of B's own, on slot 2: 660 Hz until slot 1 is removed, then 880 Hz, so that
  // the recording shows when the removal happened.
  const std::vector<Bytes> before = tone_packets(660.0, 200);
  const std::vector<Bytes> after = tone_packets(880.0, 100);
  constexpr std::size_t kRemoveAt = 200;  // 4 s of the second stream

  std::size_t sent_a = 0;
  std::size_t refused_a = 0;
  bool terminator_a = false;  // A's worker produced its run's terminator
  std::optional<connection::command::SendVoiceFrame> unsent_a;
  std::size_t heard_b = 0;
  std::size_t played_b = 0;
  bool last_was_terminator = false;
  bool forwarding = true;
  bool muted = false;
  std::size_t second = 0;
  auto next_second = SteadyTime::now();
  const auto until = SteadyTime::now() + 12s;
  while (SteadyTime::now() < until) {
    // A's own connection events are only drained.
    while (a.events->try_receive()) {
    }
    // A's packets go to A's connection. A frame the full command channel refuses goes first in
    // the next round, so that no frame (the run's terminator least of all) is lost.
    auto send_a = [&](connection::command::SendVoiceFrame frame) {
      if (a.commands->try_send(connection::SessionCommand(frame))) {
        ++sent_a;
        return true;
      }
      ++refused_a;
      unsent_a.emplace(std::move(frame));
      return false;
    };
    if (!unsent_a || send_a(std::move(*std::exchange(unsent_a, std::nullopt)))) {
      while (auto event = a_media.events.try_recv()) {
        const auto* p = std::get_if<media::event::Packet>(&*event);
        if (!p) continue;
        connection::command::SendVoiceFrame frame;
        frame.opus = p->opus_data;
        frame.frame_number = p->frame_number;
        frame.terminator = p->is_terminator;
        terminator_a = terminator_a || p->is_terminator;
        if (!send_a(std::move(frame))) break;
      }
    }
    // What B's connection receives goes to B's media worker on slot 1.
    while (auto event = b.events->try_receive()) {
      const auto* v = std::get_if<connection::event::VoiceReceived>(&*event);
      if (!v) continue;
      ++heard_b;
      last_was_terminator = v->terminator;
      if (!forwarding) continue;
      cmd::Voice voice{v->sender, 1, v->sequence, v->opus, v->terminator, v->gain};
      if (b_media.commands.offer(std::move(voice)) == CommandOffer::Queued) ++played_b;
    }
    // The second stream, paced by the test.
    if (second < before.size() + after.size() && SteadyTime::now() >= next_second) {
      if (second == kRemoveAt) {
        ASSERT_EQ(b_media.commands.offer(cmd::RemoveStream{1}), CommandOffer::Queued);
        forwarding = false;
      }
      const Bytes& opus = second < kRemoveAt ? before[second] : after[second - kRemoveAt];
      cmd::Voice voice{4242, 2, 2 * second, opus, false, 1.0f};
      ASSERT_EQ(b_media.commands.offer(std::move(voice)), CommandOffer::Queued);
      ++second;
      next_second += 20ms;
    }
    // A stops talking after the removal: its run ends with a terminator.
    if (!muted && second >= kRemoveAt + 50) {
      ASSERT_EQ(a_media.commands.offer(cmd::Transmit{7, true, false}), CommandOffer::Queued);
      muted = true;
    }
    if (muted && second >= before.size() + after.size() && last_was_terminator) break;
    std::this_thread::sleep_for(2ms);
  }
  // The worker's playout lags the test's pacing, more so on a loaded machine: the tail leaves
  // room for the whole 880 Hz stream to reach the recording.
  std::this_thread::sleep_for(1500ms);
  while (auto event = b.events->try_receive()) {
    if (const auto* v = std::get_if<connection::event::VoiceReceived>(&*event)) {
      ++heard_b;
      last_was_terminator = v->terminator;
    }
  }
  ::kill(*recorder->id(), SIGINT);
  for (int i = 0; i < 500 && !recorder->try_wait(); ++i) std::this_thread::sleep_for(10ms);

  EXPECT_GT(sent_a, 100U);
  EXPECT_GT(heard_b, 100U);
  EXPECT_GT(played_b, 100U);
  // Voice goes over UDP, which a loaded machine can drop even on loopback: once B heard fewer
  // packets than A sent, the terminator may be among the lost ones, and what is left to check
  // is that A's worker made it and A's connection took it.
  const bool lost_on_the_way = heard_b < sent_a;
  EXPECT_TRUE(last_was_terminator || (lost_on_the_way && terminator_a && !unsent_a))
      << "the run's last packet at B was not its terminator (A's worker made it: " << terminator_a
      << ", frames A sent: " << sent_a << ", handed back: " << refused_a
      << ", still unsent: " << unsent_a.has_value() << ", heard by B: " << heard_b << ")";

  // The recording in 100 ms windows: A's 440 Hz with the 660 Hz stream, then the 880 Hz stream
  // alone from the removal on.
  const std::vector<float> recorded = read_recording(sound, wav);
  ASSERT_GT(recorded.size(), 48'000U * 3);
  constexpr std::size_t kWindow = 4'800;
  struct Window {
    double a;
    double low;
    double high;
    double off;
  };
  std::vector<Window> windows;
  for (std::size_t at = 0; at + kWindow <= recorded.size(); at += kWindow) {
    const float* w = recorded.data() + at;
    windows.push_back({energy_at(w, kWindow, 440.0), energy_at(w, kWindow, 660.0),
                       energy_at(w, kWindow, 880.0), energy_at(w, kWindow, 1'200.0)});
  }
  // A tone as loud as these is some hundreds per sample; leakage and noise stay far below 1.
  const auto loud = [](double e, double off) { return e > 10.0 && e > 100.0 * off; };
  std::size_t both = 0;
  for (const Window& w : windows) both += loud(w.a, w.off) && loud(w.low, w.off);
  EXPECT_GE(both, 10U) << "A's tone and the second stream played together";
  // The first window of the 880 Hz stream marks the removal.
  const auto marker = std::find_if(windows.begin(), windows.end(),
                                   [&](const Window& w) { return loud(w.high, w.off); });
  ASSERT_NE(marker, windows.end());
  ASSERT_GT(windows.end() - marker, 20);
  std::size_t a_after = 0;
  std::size_t high_after = 0;
  for (auto w = marker + 1; w != marker + 20; ++w) {
    // Heard at all (above leakage and noise, which stay far below 1), and not a mere trace of
    // the second stream: a window where that stream underran holds next to nothing of either.
    a_after += w->a > 1.0 && w->a > 0.01 * w->high;
    high_after += loud(w->high, w->off);
  }
  EXPECT_EQ(a_after, 0U) << "A's stream played on after its removal";
  // A stream that stopped with the first leaves almost no loud window; on a loaded machine the
  // playout can underrun for a few windows without stopping.
  EXPECT_GE(high_after, 10U) << "the second stream stopped with the first";

  a.commands.reset();
  b.commands.reset();
  EXPECT_EQ(a.outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(b.outcome.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace marvek::session::workers
