// The live voice session end to end: the real worker in its media sandbox on a private headless
// PipeWire, a tone played into a virtual microphone, the speakers a null sink. libopus decodes
// what the worker sends.

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/live.hpp"
#include "media/headless_pipewire.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "support/tone_energy.hpp"

namespace marvek {
namespace {

namespace media = ipc::media;
using namespace std::chrono_literals;

const std::string kWorker = MARVEK_BIN_DIR "/marvek-media-worker";

// The worker in the media sandbox with piped standard input and output.
struct Worker {
  // Owns the process and the parent's ends of its pipes: commands go in through `stdin`, events
  // come out of `stdout`.
  sandbox::SandboxedChild child;
  // Output read but not yet decoded. It may hold part of a frame or several frames, and it
  // outlives a call of next(), so a time-out in the middle of a frame loses no bytes.
  Bytes pending;

  // A gtest ASSERT cannot be used in a function that returns a value, so failures are added by
  // hand and the empty result makes the caller's own ASSERT end the test.
  static std::optional<Worker> start() {
    auto command = sandbox::build_command(kWorker, sandbox::spec::Media{}, sandbox::system_host());
    if (!command) {
      ADD_FAILURE() << command.error().message();
      return std::nullopt;
    }
    auto child = sandbox::spawn_piped(*command, sandbox::Stderr::Null);
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return std::nullopt;
    }
    return Worker{std::move(*child), {}};
  }

  // The whole frame has to go out in one write; a short write counts as a failure. The ASSERT
  // returns from this method only, so the calling test runs on after it.
  void send(const media::MediaCommand& command) {
    const Bytes frame = ipc::framing::encode_frame(0, command, 1 << 16).value();
    ASSERT_EQ(::write(child.stdin.get(), frame.data(), frame.size()),
              static_cast<ssize_t>(frame.size()));
  }

  // The next event, waiting at most `limit`; none at the end of the output or on time-out.
  std::optional<media::MediaEvent> next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round looks in `pending` before it looks at the clock, so a frame that is already
    // buffered is returned even when the time is up.
    for (;;) {
      if (pending.size() >= 4) {
        // Each frame starts with its length as four bytes, highest first, not counting those four.
        // The bytes 0, 0, 1, 44 give 256 + 44 = 300, so the frame is complete once `pending` holds
        // 304 bytes.
        const std::size_t n = (std::size_t{pending[0]} << 24) | (std::size_t{pending[1]} << 16) |
                              (std::size_t{pending[2]} << 8) | pending[3];
        if (pending.size() >= 4 + n) {
          auto decoded =
              ipc::framing::decode_frame<media::MediaEvent>(ByteView(pending).subspan(4, n));
          // The decoder reads through a view into `pending`, so the bytes may go only after
          // decoding. They go even when decoding failed, which leaves the next call at the start
          // of the following frame.
          pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(4 + n));
          // gtest evaluates the streamed message only when the check fails, so error() is not
          // called on a good result.
          EXPECT_TRUE(decoded) << decoded.error().debug();
          if (!decoded) return std::nullopt;
          return std::move(decoded->message);
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast above drops fractions, so less than a millisecond left already counts as
      // time-out.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{child.stdout.get(), POLLIN, 0};
      // A time-out and an interrupted poll both go round again, where the remaining time is worked
      // out afresh and decides whether to stop.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buffer[65536];
      const auto got = ::read(child.stdout.get(), buffer, sizeof buffer);
      // Zero means the worker closed its output, which poll also reports as readable. Bytes of an
      // unfinished frame then stay in `pending` undelivered.
      if (got <= 0) return std::nullopt;
      pending.insert(pending.end(), buffer, buffer + got);
    }
  }

  // Events until one with this status text (kept in `seen`), or none within `limit`.
  bool wait_status(const std::string& text, std::vector<media::MediaEvent>& seen,
                   std::chrono::milliseconds limit = 10'000ms) {
    // One deadline covers the whole wait. Each event read along the way gets only the time that is
    // left, so a stream of other events cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!e) return false;
      seen.push_back(*e);
      // The text must match in full: "Audio ready" does not accept "Audio ready · microphone
      // muted".
      if (const auto* s = std::get_if<media::event::Status>(&*e); s && s->text == text) {
        return true;
      }
    }
    return false;
  }

  // Events until a device report that `wanted` accepts, or none within `limit`.
  std::optional<media::event::Devices> wait_devices(
      const std::function<bool(const media::event::Devices&)>& wanted,
      std::chrono::milliseconds limit = 10'000ms) {
    // Events that do not match are dropped, unlike in wait_status. A report passed over here
    // cannot be found by a later wait, so tests wait for changes in the order they cause them.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!e) return std::nullopt;
      if (const auto* d = std::get_if<media::event::Devices>(&*e); d && wanted(*d)) return *d;
    }
    return std::nullopt;
  }

  // An empty result means the worker was still running at the limit; a bad exit is a status like
  // any other, and the caller has to check it.
  std::optional<sandbox::ExitStatus> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto s = child.child.try_wait()) return s;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

// Energy of `samples` at `hz`, per sample.
double energy_at(const std::vector<float>& samples, double hz) {
  return test::energy_at(samples.data(), samples.size(), hz);
}

// The worker's own sound processing is switched off, so the tones the tests measure are not
// reshaped by it. Continuous transmission means packets also come while nothing is played.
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

class LiveSession : public ::testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body, so the tests can rely on the sinks,
  // the loopback and the tone file being there.
  void SetUp() override {
    ASSERT_TRUE(session.ready());
    ASSERT_EQ(session.run("/usr/bin/pactl",
                          {"load-module", "module-null-sink", "sink_name=speaker", "rate=48000"}),
              0);
    // The second sink gives the first test an output device to switch to.
    ASSERT_EQ(session.run("/usr/bin/pactl",
                          {"load-module", "module-null-sink", "sink_name=other", "rate=48000"}),
              0);
    // What is played into the sink "feed" comes out of the source "mic_feed".
    loopback = session.start_tool(
        "/usr/bin/pw-loopback",
        {"--capture-props=media.class=Audio/Sink node.name=feed audio.rate=48000 audio.channels=1",
         "--playback-props=media.class=Audio/Source node.name=mic_feed audio.rate=48000 "
         "audio.channels=1"});
    ASSERT_TRUE(loopback);
    tone = (session.runtime_dir() / "tone.wav").string();
    // Eight seconds of 440 Hz at half of full scale: enough for the three seconds the first test
    // collects, and far above its loudness threshold of 0.05.
    ASSERT_EQ(session.run("/usr/bin/sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", tone,
                                           "synth", "8", "sine", "440", "vol", "0.5"}),
              0);
    // The loopback's nodes take a moment to appear to the PulseAudio side.
    for (int i = 0; i < 100; ++i) {
      // The pipeline's status is that of grep, so 0 means the source is listed.
      if (session.run("/bin/sh", {"-c", "pactl list short sources | grep -q mic_feed"}) == 0) break;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Members are destroyed in reverse order, so the loopback's handle goes before the session stops
  // the daemons it is connected to. Keep `session` declared first.
  testing::HeadlessPipeWire session;
  std::optional<sandbox::ChildProcess> loopback;
  std::string tone;
};

TEST_F(LiveSession, ATonePlayedIntoTheMicrophoneLeavesAsPackets) {
  auto worker = Worker::start();
  ASSERT_TRUE(worker);
  worker->send(configure("pipewire:mic_feed", "pipewire:speaker"));
  // The first value is a token that the worker repeats in the packets that follow; the second
  // mutes the microphone.
  worker->send(media::command::Transmit{7, false, false});
  std::vector<media::MediaEvent> seen;
  ASSERT_TRUE(worker->wait_status("Audio ready", seen)) << seen.size();
  // The tone starts only after the worker reports ready, so its beginning meets a capture that is
  // already running.
  auto player = session.start_tool("/usr/bin/pw-play", {"--target", "feed", tone});
  ASSERT_TRUE(player);

  // Decode three seconds of packets once the tone is in.
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48'000, 1, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> heard;
  std::vector<std::uint64_t> numbers;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can be, so the decoder has room
  // for any packet.
  std::array<float, 5760> pcm{};
  while (std::chrono::steady_clock::now() < deadline && heard.size() < 48'000 * 3) {
    auto e = worker->next(1'000ms);
    if (!e) continue;
    const auto* p = std::get_if<media::event::Packet>(&*e);
    if (!p || p->is_terminator) continue;
    EXPECT_EQ(p->token, 7U);
    numbers.push_back(p->frame_number);
    const int n = opus_decode_float(decoder, p->opus_data.data(),
                                    static_cast<opus_int32>(p->opus_data.size()), pcm.data(),
                                    static_cast<int>(pcm.size()), 0);
    // 960 samples at 48 kHz are 20 ms, so three seconds take 150 packets.
    ASSERT_EQ(n, 960);
    const bool loud =
        std::any_of(pcm.begin(), pcm.begin() + n, [](float x) { return std::abs(x) > 0.05F; });
    // Silence before the tone is left out, but from the first loud packet on everything is kept. A
    // gap in the tone therefore stays in the measured samples instead of being cut away.
    if (loud || !heard.empty()) heard.insert(heard.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(decoder);
  ASSERT_GE(heard.size(), 48'000U * 3);
  heard.erase(heard.begin(), heard.begin() + 4'800);  // the onset
  // Frame numbers advance by 2 for each 20 ms packet, as in 100, 102, 104; a lost packet would
  // show as a step of 4. The silent packets before the tone are checked too.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 2);
  const double at_tone = energy_at(heard, 440.0);
  for (const double other : {220.0, 660.0, 880.0, 1000.0}) {
    // A margin for a dropout's click on a busy machine, which spreads over every frequency.
    EXPECT_GT(at_tone, 10.0 * energy_at(heard, other)) << other;
  }

  // Muting ends the run with one terminator.
  worker->send(media::command::Transmit{8, true, false});
  // The loop ends at the release, so the terminator has to come before it: a release that came
  // first would leave this false and fail the check below. Ordinary packets still on their way are
  // passed over.
  bool terminated = false;
  bool released = false;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && !released) {
    auto e = worker->next(1'000ms);
    if (!e) continue;
    if (const auto* p = std::get_if<media::event::Packet>(&*e); p && p->is_terminator) {
      // The terminator carries the token of the command that ended the run, not the 7 of the
      // packets before it.
      EXPECT_EQ(p->token, 8U);
      EXPECT_FALSE(terminated);
      terminated = true;
    }
    if (const auto* r = std::get_if<media::event::MicrophoneReleased>(&*e)) {
      EXPECT_EQ(r->token, 8U);
      released = true;
    }
  }
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(released);

  // Another output device: the worker says so and leaves with status 0.
  worker->send(configure("pipewire:mic_feed", "pipewire:other"));
  ASSERT_TRUE(worker->wait_status("Switching audio devices…", seen));
  const auto status = worker->wait_exit(10s);
  // A worker that did not leave in time fails here; one that left with an error fails in the next
  // check, which prints its raw status.
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->raw();
}

TEST_F(LiveSession, VoiceFromTheDesktopReachesTheSpeakers) {
  // A recorded tone as the desktop would pass it on: 20 ms Opus packets of one sender.
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<Bytes> packets;
  std::array<float, 960> frame{};
  // 150 frames of 960 samples make three seconds. They are all encoded before the worker starts,
  // so encoding takes no time out of the paced sending below.
  for (int f = 0; f < 150; ++f) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
      // The time runs on across frames: the first sample of frame 1 is at 960 / 48000 = 0.02 s.
      // Starting each frame at zero would break the sine at every boundary, as 20 ms hold 8.8
      // periods of 440 Hz.
      const double t = static_cast<double>(f * 960 + static_cast<int>(i)) / 48'000.0;
      frame[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    Bytes out(1'000);
    const int n = opus_encode_float(encoder, frame.data(), 960, out.data(), 1'000);
    ASSERT_GT(n, 0);
    out.resize(static_cast<std::size_t>(n));
    packets.push_back(std::move(out));
  }
  opus_encoder_destroy(encoder);

  auto worker = Worker::start();
  ASSERT_TRUE(worker);
  worker->send(configure("pipewire:mic_feed", "pipewire:speaker"));
  // The microphone is muted, so this run is about playback alone, and the status to wait for is
  // the muted one.
  worker->send(media::command::Transmit{1, true, false});
  std::vector<media::MediaEvent> seen;
  ASSERT_TRUE(worker->wait_status("Audio ready · microphone muted", seen));

  const auto wav = (session.runtime_dir() / "speaker.wav").string();
  const auto raw = (session.runtime_dir() / "speaker.raw").string();
  // The `stream.capture.sink` property makes the recorder take what is played into the sink,
  // rather than look for a microphone.
  auto recorder = session.start_tool(
      "/usr/bin/pw-record", {"--target", "speaker", "-P", "stream.capture.sink=true", "--rate",
                             "48000", "--channels", "1", "--format", "f32", wav});
  ASSERT_TRUE(recorder && recorder->id());
  // Gives the recorder time to be linked before the first packet is played.
  std::this_thread::sleep_for(300ms);
  auto next = std::chrono::steady_clock::now();
  for (std::size_t f = 0; f < packets.size(); ++f) {
    worker->send(media::command::Voice{42, 1, 2 * f, packets[f], false, 1.0F});
    // The schedule advances from the start time, not from the end of the last send, so delays do
    // not add up: packet 10 is due 200 ms after the first, however long the sends took.
    next += 20ms;
    std::this_thread::sleep_until(next);
    while (worker->next(0ms)) {
    }
  }
  std::this_thread::sleep_for(300ms);
  // SIGINT lets the recorder finish the file's header.
  ::kill(*recorder->id(), SIGINT);
  for (int i = 0; i < 500 && !recorder->try_wait(); ++i) std::this_thread::sleep_for(10ms);
  // Strips the header and leaves bare 32-bit floats, which the loop below can read one by one.
  ASSERT_EQ(session.run("/usr/bin/sox",
                        {wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", raw}),
            0);
  std::vector<float> recorded;
  // If the file cannot be opened, `recorded` stays empty and the size check below fails.
  if (FILE* file = std::fopen(raw.c_str(), "rb")) {
    float value = 0;
    while (std::fread(&value, sizeof value, 1, file) == 1) recorded.push_back(value);
    std::fclose(file);
  }
  ASSERT_GT(recorded.size(), 48'000U);
  // The loud part of the recording is the tone.
  const auto first =
      std::find_if(recorded.begin(), recorded.end(), [](float x) { return std::abs(x) > 0.1F; });
  ASSERT_NE(first, recorded.end());
  // Skips 100 ms after the first loud sample to leave out the onset. If that sample is number
  // 14,400, the measured second runs from 19,200 up to 67,200.
  const auto start = static_cast<std::size_t>(first - recorded.begin()) + 4'800;
  // Must come before the copy below, whose iterators would otherwise run past the end of the
  // recording.
  ASSERT_LT(start + 48'000, recorded.size());
  const std::vector<float> second(recorded.begin() + static_cast<std::ptrdiff_t>(start),
                                  recorded.begin() + static_cast<std::ptrdiff_t>(start + 48'000));
  const double at_tone = energy_at(second, 440.0);
  // The comparisons below are only ratios, which a very faint tone could also meet; this sets a
  // floor for its strength.
  EXPECT_GT(at_tone, 0.01);
  for (const double other : {220.0, 660.0, 1000.0}) {
    EXPECT_GT(at_tone, 10.0 * energy_at(second, other)) << other;
  }

  worker->send(media::command::Stop{});
  const auto status = worker->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->raw();
}

// A null sink (or, as `source`, a virtual source) plugged in through the PulseAudio side, as a
// user's device would come; its module's index is kept for unplugging it.
void plug(testing::HeadlessPipeWire& session, const std::string& name, bool source) {
  // One file per device name. Plugging the same name in again overwrites it, so unplug() finds the
  // index of the latest module. The name goes into a shell command as it is and has to be a plain
  // word.
  const auto index = (session.runtime_dir() / (name + ".module")).string();
  const std::string load = "pactl load-module module-null-sink sink_name=" + name +
                           (source ? " media.class=Audio/Source/Virtual" : "") + " > " + index;
  // The redirection needs a shell. This ASSERT leaves only plug(), which is why callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(session.run("/bin/sh", {"-c", load}), 0);
}

// Needs an earlier plug() of the same name. Unloading goes by index because every sink here comes
// from the same module, and unloading by module name would remove them all.
void unplug(testing::HeadlessPipeWire& session, const std::string& name) {
  const auto index = (session.runtime_dir() / (name + ".module")).string();
  ASSERT_EQ(session.run("/bin/sh", {"-c", "pactl unload-module $(cat " + index + ")"}), 0);
}

// Whether the session manager linked a port of node `from` to one of node `to`, within
// `patience` (one look for none).
bool linked(testing::HeadlessPipeWire& session, const std::string& from, const std::string& to,
            std::chrono::milliseconds patience = 10s) {
  const auto log = session.runtime_dir() / "tool.log";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The condition is tested at the end, so a patience of 0 ms still gets its one look.
  do {
    std::error_code ignored;
    // The session appends the output of its tools to this log. Without removing it first, links
    // from an earlier look would be taken for present ones. A missing file is no error.
    std::filesystem::remove(log, ignored);
    if (session.run("/usr/bin/pw-link", {"-l"}) == 0) {
      std::ifstream in(log);
      std::string owner;
      for (std::string line; std::getline(in, line);) {
        // pw-link prints each port at the start of a line and its links indented below it, with
        // "|->" for outgoing ones. The last unindented line is therefore the port that the
        // following links belong to.
        if (!line.starts_with(" ")) {
          // The colon ends the node name, so "mic_two" does not match a node whose name merely
          // begins that way.
          owner = line;
        } else if (owner.starts_with(from + ":") &&
                   line.find("|-> " + to + ":") != std::string::npos) {
          return true;
        }
      }
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A device the user chose stays in use when the system's default moves away from it, also when
// it was the default when chosen.
TEST_F(LiveSession, AChosenDeviceStaysWhenTheDefaultMoves) {
  ASSERT_NO_FATAL_FAILURE(plug(session, "mic_two", true));
  ASSERT_NO_FATAL_FAILURE(plug(session, "mic_three", true));
  ASSERT_NO_FATAL_FAILURE(plug(session, "headset", false));
  ASSERT_NO_FATAL_FAILURE(plug(session, "dock", false));
  // The chosen devices are made the defaults first, which is the case where following the default
  // and keeping the choice look alike until the default moves.
  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-source", "mic_two"}), 0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-sink", "headset"}), 0);
  auto worker = Worker::start();
  ASSERT_TRUE(worker);
  worker->send(configure("pipewire:mic_two", "pipewire:headset"));
  worker->send(media::command::Transmit{1, false, false});
  ASSERT_TRUE(worker->wait_devices([](const media::event::Devices& d) {
    return d.input == "pipewire:mic_two" && d.output == "pipewire:headset";
  }));
  // The links have to exist before the default moves; otherwise the checks afterwards would not
  // show that they stayed.
  ASSERT_TRUE(linked(session, "mic_two", "Marvek"));
  ASSERT_TRUE(linked(session, "Marvek", "headset"));

  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-source", "mic_three"}), 0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-sink", "dock"}), 0);
  std::this_thread::sleep_for(2s);  // what the session manager would do, it has done by now
  EXPECT_TRUE(linked(session, "mic_two", "Marvek"));
  EXPECT_TRUE(linked(session, "Marvek", "headset"));
  // One look is enough after the pause above, and a link that is rightly absent would otherwise
  // cost the full ten seconds of patience.
  EXPECT_FALSE(linked(session, "mic_three", "Marvek", 0ms));
  EXPECT_FALSE(linked(session, "Marvek", "dock", 0ms));

  worker->send(media::command::Stop{});
  const auto status = worker->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->raw();
}

// Unmuted while the chosen microphone is unplugged: no other microphone is heard instead, and
// the chosen one is once it is back.
TEST_F(LiveSession, UnmutedWithTheChosenMicrophoneMissingNoOtherIsHeard) {
  ASSERT_NO_FATAL_FAILURE(plug(session, "mic_two", true));
  ASSERT_NO_FATAL_FAILURE(plug(session, "room_mic", true));
  // The other microphone is the default, so it is the one a fallback to the default would pick.
  ASSERT_EQ(session.run("/usr/bin/pactl", {"set-default-source", "room_mic"}), 0);
  auto worker = Worker::start();
  ASSERT_TRUE(worker);
  worker->send(configure("pipewire:mic_two", "pipewire:speaker"));
  worker->send(media::command::Transmit{1, true, false});
  // Unplugging waits until the worker reports the chosen microphone in use, so its loss happens to
  // a running session.
  ASSERT_TRUE(worker->wait_devices(
      [](const media::event::Devices& d) { return d.input == "pipewire:mic_two"; }));
  ASSERT_NO_FATAL_FAILURE(unplug(session, "mic_two"));
  std::this_thread::sleep_for(1s);
  worker->send(media::command::Transmit{1, false, false});
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(linked(session, "room_mic", "Marvek", 0ms));
  ASSERT_NO_FATAL_FAILURE(plug(session, "mic_two", true));
  // This wait also gives the worker time to take the microphone back, so the single look that
  // follows sees the settled state.
  EXPECT_TRUE(linked(session, "mic_two", "Marvek"));
  EXPECT_FALSE(linked(session, "room_mic", "Marvek", 0ms));

  worker->send(media::command::Stop{});
  const auto status = worker->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->raw();
}

// The user's chosen microphone and speakers unplugged: the session goes on with stand-ins, and
// each chosen device plugged in again is the one in use once more.
TEST_F(LiveSession, ChosenDevicesPluggedInAgainAreUsedAgain) {
  ASSERT_NO_FATAL_FAILURE(plug(session, "mic_two", true));
  ASSERT_NO_FATAL_FAILURE(plug(session, "headset", false));
  auto worker = Worker::start();
  ASSERT_TRUE(worker);
  worker->send(configure("pipewire:mic_two", "pipewire:headset"));
  worker->send(media::command::Transmit{1, false, false});
  // The inner lambda copies the two pointers. They point to string literals, which live as long as
  // the program, so the returned predicate stays valid.
  const auto on = [](const char* input, const char* output) {
    return [=](const media::event::Devices& d) { return d.input == input && d.output == output; };
  };
  // Accepts any replacement: only the side asked about is compared, and it just has to differ from
  // the chosen device.
  const auto stood_in = [](bool input) {
    return [=](const media::event::Devices& d) {
      return input ? d.input != "pipewire:mic_two" : d.output != "pipewire:headset";
    };
  };
  ASSERT_TRUE(worker->wait_devices(on("pipewire:mic_two", "pipewire:headset")));

  ASSERT_NO_FATAL_FAILURE(unplug(session, "mic_two"));
  // Waiting after each unplugging keeps the two losses apart, so each has to produce a report of
  // its own.
  ASSERT_TRUE(worker->wait_devices(stood_in(true)));
  ASSERT_NO_FATAL_FAILURE(unplug(session, "headset"));
  ASSERT_TRUE(worker->wait_devices(stood_in(false)));

  ASSERT_NO_FATAL_FAILURE(plug(session, "mic_two", true));
  // The waits above have already read past a report without this microphone, so a match here comes
  // from plugging it in again and not from the beginning of the test.
  const auto mic_back = worker->wait_devices(
      [](const media::event::Devices& d) { return d.input == "pipewire:mic_two"; });
  ASSERT_TRUE(mic_back);
  // The headset is still unplugged, so the microphone's return must not bring its name back as the
  // output.
  EXPECT_NE(mic_back->output, "pipewire:headset");
  ASSERT_NO_FATAL_FAILURE(plug(session, "headset", false));
  ASSERT_TRUE(worker->wait_devices(on("pipewire:mic_two", "pipewire:headset")));
  // What the server really links: the worker's streams are nodes named after the program, and
  // the echo reference is off, so these two are its microphone and its playback.
  EXPECT_TRUE(linked(session, "mic_two", "Marvek"));
  EXPECT_TRUE(linked(session, "Marvek", "headset"));

  worker->send(media::command::Stop{});
  const auto status = worker->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->raw();
}

// ALSA's null PCM under the sandbox: a capture that runs but is silent.
TEST(LiveSessionAlsa, SilenceIsSentOnlyInContinuousMode) {
  // No sound server runs, and the runtime folder is a private one, so the worker cannot reach the
  // desktop's own session.
  testing::HeadlessPipeWire none(testing::SoundServer::None);
  ASSERT_TRUE(none.ready());
  ::setenv("MARVEK_AUDIO_BACKEND", "alsa", 1);
  struct Case {
    media::TransmitMode mode;
    bool sends;
  };
  for (const auto& c : {Case{media::TransmitMode::Continuous, true},
                        Case{media::TransmitMode::VoiceActivity, false}}) {
    // Both cases run through the same checks; the trace adds the mode to a failure message to tell
    // them apart.
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto worker = Worker::start();
    ASSERT_TRUE(worker);
    auto settings = configure("alsa:null", "alsa:null");
    settings.settings.transmit = c.mode;
    worker->send(settings);
    worker->send(media::command::Transmit{3, false, false});
    std::vector<media::MediaEvent> seen;
    ASSERT_TRUE(worker->wait_status("Audio ready", seen));
    std::size_t packets = 0;
    // At 20 ms a packet, 1.5 s hold about 75 packets, so asking for more than 20 leaves a wide
    // margin for a busy machine.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      auto e = worker->next(100ms);
      // Terminators are counted as well, so zero in voice activity mode means that no run was even
      // begun and ended.
      if (e && std::holds_alternative<media::event::Packet>(*e)) ++packets;
    }
    if (c.sends) {
      EXPECT_GT(packets, 20U);
    } else {
      EXPECT_EQ(packets, 0U);
    }
    // Each case has its own worker, which must have left cleanly before the next one starts.
    worker->send(media::command::Stop{});
    const auto status = worker->wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->raw();
  }
  ::unsetenv("MARVEK_AUDIO_BACKEND");
}

}  // namespace
}  // namespace marvek
