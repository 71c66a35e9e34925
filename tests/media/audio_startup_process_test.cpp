// The audio start-up and the microphone reopen on real servers: a private headless PipeWire with
// the server's echo canceller, and a lone PulseAudio daemon whose virtual microphone goes away.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/fd.hpp"
#include "media-worker/channel/bounded.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/startup.hpp"
#include "media-worker/host/system_layer.hpp"
#include "media-worker/live/status.hpp"
#include "media-worker/restart/restart.hpp"
#include "media/err_pipe.hpp"
#include "media/headless_pipewire.hpp"

namespace marvek::media_worker::host {
namespace {

namespace media = ipc::media;
using namespace std::chrono_literals;

using testing::ErrPipe;

// The system's layer, counting its connections.
struct CountingLayer : DeviceLayer {
  // Counts before it forwards, so an attempt that fails is counted as well. The PipeWire test
  // compares the count before and after a reopen to show that no new connection was asked for.
  Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(
      AudioBackend backend) override {
    ++connects;
    return system.connect(backend);
  }
  SystemDeviceLayer system;
  // Atomic because the layer is also handed to the reopen job, which runs on another thread while
  // the test thread reads the count.
  std::atomic<int> connects = 0;
};

// Linux lists each thread of the process as an entry in /proc/self/task. Names that start with a
// dot are the directory's own links and are skipped. If the directory cannot be opened the result
// is 0.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// Detached threads cannot be joined, so their end is polled for: at most 300 rounds of 10 ms,
// about 3 s. The final test is for equality, so ending with fewer threads than the baseline also
// gives false.
bool threads_back_to(std::size_t baseline) {
  for (int i = 0; i < 300 && thread_count() > baseline; ++i) std::this_thread::sleep_for(10ms);
  return thread_count() == baseline;
}

// Reduces the timing output to its stage names in the order they were written. Lines with another
// prefix or without a stage are dropped, so other error text in the same pipe does no harm.
std::vector<std::string> stages(const std::string& lines) {
  std::vector<std::string> out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("stage=");
    if (line.starts_with("audio-timing ") && at != std::string::npos) {
      // The 6 is the length of "stage=". In "audio-timing stage=devices_listed ms=4" the key is at
      // 13 and the next space at 33, so 33 - 13 - 6 = 14 characters are taken from position 19.
      // With no later space the length is huge and substr stops at the end of the line.
      out.push_back(line.substr(at + 6, line.find(' ', at) - at - 6));
    }
  }
  return out;
}

struct Rig {
  // Shared, because the reopen job is given its own reference to the layer and runs on a detached
  // thread.
  std::shared_ptr<CountingLayer> layer = std::make_shared<CountingLayer>();
  std::pair<live::LoopSender, live::LoopReceiver> loop = channel::bounded<live::LoopMessage>(16);
  ErrPipe err;

  // Runs a real start-up through the counting layer. Both the messages and the timing lines go to
  // the error pipe, where a test reads them back with err.text().
  Result<AudioStartup, std::string> start(const char* backend, const media::AudioSettings& config,
                                          bool timing_on = false) {
    auto services = system_services(*layer);
    services.err_fd = err.fd();
    return connect_audio_host(loop.first, true, config, backend, {"Microphone", "Voice chat"},
                              std::make_shared<timing::AudioTiming>(timing_on, err.fd()), 0,
                              services);
  }

  // Plays the loop's part in a microphone reopen: takes the job out of the start-up, runs it on
  // its own thread and waits for the outcome. A null result means that no message came for 10 s;
  // other messages begin the wait anew. The caller hands the job back with return_job before it
  // reopens again.
  restart::RestartOutcomeBox reopen(AudioStartup& startup, std::uint64_t generation,
                                    const std::optional<std::string>& chosen = std::nullopt) {
    auto job = restart::take_restart_job(
        startup, loop.first, chosen, std::nullopt, {"Microphone", "Voice chat"},
        std::make_shared<timing::AudioTiming>(false, -1), generation, layer);
    job.err_fd = err.fd();
    // The job moves into the thread, so its error descriptor has to be set before this. Nothing
    // joins the thread; its result arrives as a message.
    std::thread(restart::reopen_capture, std::move(job)).detach();
    for (;;) {
      auto message = loop.second.receive_for(10s);
      if (!message.message) return nullptr;
      // Other kinds of message are taken off the channel and dropped here, so a later told_back
      // cannot see one that arrived during a reopen.
      if (auto* done = std::get_if<live::loop_message::RestartDone>(&*message.message)) {
        return std::move(done->outcome);
      }
    }
  }
};

// Whether the loop is told, within 10 s, that a chosen device of start `generation` is back.
bool told_back(Rig& rig, std::uint64_t generation) {
  // One deadline for the whole wait, unlike in reopen, so unrelated messages cannot stretch it.
  // The short receives let the deadline be checked about every 100 ms.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = rig.loop.second.receive_for(100ms);
    if (!message.message) continue;
    const auto* back = std::get_if<live::loop_message::ChosenDeviceBack>(&*message.message);
    // The first such message decides: one from another start gives false at once instead of being
    // skipped.
    if (back != nullptr) return back->generation == generation;
  }
  return false;
}

bool listed(const std::vector<DeviceEntry>& entries, std::string_view id) {
  return std::ranges::any_of(entries, [&](const DeviceEntry& e) { return e.id == id; });
}

// How many PipeWire clients announce themselves as Marvek, as pw-cli lists them.
int marvek_clients(testing::HeadlessPipeWire& session) {
  // The tool's output is read from this log. It is removed first so that text from an earlier
  // command cannot be counted.
  const auto log = session.runtime_dir() / "tool.log";
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  // A failed listing gives -1, which cannot be mistaken for a session without clients.
  if (session.run("/usr/bin/pw-cli", {"ls", "Client"}) != 0) return -1;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  const std::string needle = "application.name = \"Marvek\"";
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(AudioStartup, PipeWireSystemEchoCancellerLeadsTheRoute) {
  testing::HeadlessPipeWire session;
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=speaker"}),
            0);
  // The media class turns this null sink into a virtual microphone, so the session has a source as
  // well as a speaker before the canceller is loaded.
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=mic",
                                           "media.class=Audio/Source/Virtual"}),
            0);
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-echo-cancel"}), 0);
  // Taken before the rig exists. The rig and the start-up live in the inner scope, so their
  // threads should be gone when the count is compared after it.
  const auto baseline = thread_count();
  {
    Rig rig;
    media::AudioSettings config;
    config.input_device = "pipewire:input_default";  // follows the default: the canceller
    std::optional<AudioStartup> started;
    std::string trace;
    // WirePlumber links the canceller and sets the defaults asynchronously.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A start made too early can succeed on the wrong devices, so the start is repeated until the
    // canceller is upstream, its source is the input and the graph was read completely.
    while (std::chrono::steady_clock::now() < deadline) {
      auto attempt = rig.start("pipewire", config, true);
      // Read after each attempt, so that the stage check below looks at the text read for the last
      // one.
      trace = rig.err.text();
      ASSERT_TRUE(attempt) << attempt.error();
      const bool settled =
          std::holds_alternative<media::echo_state::Upstream>(attempt->echo_cancellation) &&
          attempt->input_id == "pipewire:echo-cancel-source" && !attempt->graph.incomplete;
      // Kept even when not settled: if time runs out, the checks below then show what the last
      // attempt found. A previous attempt is replaced only once the new one is up.
      started = std::move(*attempt);
      if (settled) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->echo_cancellation,
              EchoCancellation(media::echo_state::Upstream{"Echo-Cancel Source"}));
    EXPECT_EQ(started->input_id, "pipewire:echo-cancel-source");
    EXPECT_EQ(started->output_id, "pipewire:echo-cancel-sink");
    ASSERT_TRUE(started->microphone.has_value());
    EXPECT_EQ(live::status_text(*started, false),
              "Audio ready · system echo cancellation (Echo-Cancel Source)");
    // The exact order matters: the graph is inspected after capture is ready and before playback
    // is created.
    EXPECT_EQ(stages(trace),
              (std::vector<std::string>{
                  "host_connect_begin", "host_connected", "devices_listed", "capture_create_begin",
                  "capture_created", "capture_play_ready", "graph_inspected",
                  "playback_create_begin", "playback_created", "playback_play_ready"}))
        << trace;

    const auto event = devices_event(*started);
    EXPECT_TRUE(listed(event.inputs, "pipewire:mic"));
    EXPECT_TRUE(listed(event.inputs, "pipewire:echo-cancel-source"));
    EXPECT_TRUE(listed(event.outputs, "pipewire:speaker"));
    EXPECT_TRUE(listed(event.outputs, "pipewire:echo-cancel-sink"));
    for (const auto* list : {&event.inputs, &event.outputs}) {
      for (const auto& entry : *list) {
        // The ids carry a backend prefix, so the bare names are compared. Monitors and the names
        // that stand for a default must not be offered as devices.
        const auto name = backend_device_name(entry.id);
        EXPECT_FALSE(name.ends_with(".monitor")) << entry.id;
        EXPECT_NE(name, "input_default");
        EXPECT_NE(name, "output_default");
        EXPECT_NE(name, "sink_default");
      }
    }

    // The reopen runs on the job's own connection: the layer is not asked again.
    const int connects = rig.layer->connects;
    auto outcome = rig.reopen(*started, 1);
    ASSERT_NE(outcome, nullptr);
    ASSERT_TRUE(outcome->microphone) << outcome->microphone.error();
    EXPECT_EQ(outcome->microphone->generation, 1U);
    EXPECT_EQ(rig.layer->connects, connects);
    // The start-up and the reopened microphone together appear to the server as a single client.
    EXPECT_EQ(marvek_clients(session), 1);
    // The job carries the start-up's connection while the reopen runs. Handing it back is what
    // makes the connection check below hold.
    restart::return_job(*started, std::move(outcome->job));
    started->microphone = std::move(*outcome->microphone);
    EXPECT_NE(started->connection, nullptr);
  }
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

TEST(AudioStartup, PulseMicrophoneGoneOnReopen) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-source", "source_name=mic"}),
            0);
  const auto baseline = thread_count();
  {
    Rig rig;
    media::AudioSettings config;
    config.input_device = "pulseaudio:mic";
    auto started = rig.start("pulse", config);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->input_id, "pulseaudio:mic");
    EXPECT_TRUE(started->input_name.has_value());
    EXPECT_EQ(started->output_id, "pulseaudio:speaker");
    ASSERT_TRUE(started->microphone.has_value());
    // No system canceller: the worker's own, fed by the sink's monitor.
    EXPECT_EQ(started->echo_cancellation, EchoCancellation(media::echo_state::Own{}));
    // The reference is the speaker recording that the worker's own canceller needs.
    EXPECT_TRUE(started->microphone->reference.has_value());
    EXPECT_EQ(live::status_text(*started, false), "Audio ready · echo cancellation on");
    const auto event = devices_event(*started);
    EXPECT_TRUE(listed(event.inputs, "pulseaudio:mic"));
    EXPECT_FALSE(listed(event.inputs, "pulseaudio:speaker.monitor"));
    EXPECT_TRUE(listed(event.outputs, "pulseaudio:speaker"));

    // Still there: found again on a fresh connection, with a new speaker recording.
    auto again = rig.reopen(*started, 1);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->microphone) << again->microphone.error();
    EXPECT_EQ(again->microphone->generation, 1U);
    EXPECT_TRUE(again->microphone->reference.has_value());
    restart::return_job(*started, std::move(again->job));
    // The replaced stream goes on the close thread, which reports its tag.
    auto replaced = std::move(*started->microphone);
    started->microphone = std::move(*again->microphone);
    std::thread(restart::close_capture,
                restart::AudioCloseJob{std::move(replaced), rig.loop.first, 7})
        .detach();
    // The first message has to be the close report, since this receive skips nothing. The 7 given
    // to the job must come back as its token.
    auto closed = rig.loop.second.receive_for(10s);
    ASSERT_TRUE(closed.message.has_value());
    const auto* done = std::get_if<live::loop_message::MicrophoneClosed>(&*closed.message);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->token, 7U);

    // A configured monitor is honoured though never listed; a vanished id gives the default.
    const auto fallback = default_pulse_device(*rig.layer, Direction::Input);
    ASSERT_TRUE(fallback.has_value());
    for (const auto& [configured, expected] : std::vector<std::pair<std::string, std::string>>{
             {"pulseaudio:speaker.monitor", "pulseaudio:speaker.monitor"},
             {"pulseaudio:unplugged", fallback->first}}) {
      // A rig of its own keeps this start's messages and error text apart from those of the
      // session that is still running.
      Rig other;
      media::AudioSettings chosen;
      chosen.input_device = configured;
      chosen.echo_cancellation = media::EchoMode::Off;
      auto alternative = other.start("pulse", chosen);
      ASSERT_TRUE(alternative) << alternative.error();
      EXPECT_EQ(alternative->input_id, expected);
      EXPECT_EQ(alternative->echo_cancellation, EchoCancellation(media::echo_state::None{}));
      EXPECT_FALSE(listed(alternative->inputs, "pulseaudio:speaker.monitor"));
    }

    // Unloading by module name removes the source while the session still has its microphone open
    // on it.
    ASSERT_EQ(session.run("/usr/bin/pactl", {"unload-module", "module-null-source"}), 0);
    auto gone = rig.reopen(*started, 2);
    ASSERT_NE(gone, nullptr);
    // The outcome itself arrives; only the microphone in it is an error. The job is handed back in
    // this case too.
    ASSERT_FALSE(gone->microphone);
    EXPECT_EQ(gone->microphone.error(), "the microphone is gone");
    restart::return_job(*started, std::move(gone->job));
  }
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

// Both chosen devices are missing at first, so the start uses others. Each is then loaded in turn,
// and the session must report it, after which a reopen declines and a fresh start picks both.
TEST(AudioStartup, PulseChosenDevicesPluggedInAgainAreReported) {
  testing::HeadlessPipeWire session(testing::SoundServer::PulseAudioAlone);
  ASSERT_TRUE(session.ready());
  Rig rig;
  media::AudioSettings config;
  config.input_device = "pulseaudio:usb";
  config.output_device = "pulseaudio:headset";
  config.echo_cancellation = media::EchoMode::Off;
  auto started = rig.start("pulse", config);
  ASSERT_TRUE(started) << started.error();
  // Stand-ins while they are unplugged.
  ASSERT_NE(started->input_id, "pulseaudio:usb");
  ASSERT_EQ(started->output_id, "pulseaudio:speaker");

  auto stand_in = rig.reopen(*started, 1, config.input_device);
  ASSERT_NE(stand_in, nullptr);
  EXPECT_FALSE(stand_in->chosen_back);
  EXPECT_TRUE(stand_in->microphone) << stand_in->microphone.error();
  restart::return_job(*started, std::move(stand_in->job));

  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-source", "source_name=usb"}),
            0);
  // The running session hears of it on its own connection, as it does of the speakers.
  EXPECT_TRUE(told_back(rig, 0));
  // Loaded only after the first report has been read, so that the next wait is for the speakers.
  // Both reports carry the start's number 0, although a reopen numbered 1 lies in between.
  ASSERT_EQ(session.run("/usr/bin/pactl", {"load-module", "module-null-sink", "sink_name=headset"}),
            0);
  EXPECT_TRUE(told_back(rig, 0));
  auto back = rig.reopen(*started, 2, config.input_device);
  ASSERT_NE(back, nullptr);
  // Finding the chosen device ends the reopen without a microphone: the outcome only says that it
  // is back, and a full start is left to open it.
  EXPECT_TRUE(back->chosen_back);
  EXPECT_FALSE(back->microphone);
  restart::return_job(*started, std::move(back->job));
  // What a fresh start then opens.
  auto again = rig.start("pulse", config);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->input_id, "pulseaudio:usb");
  EXPECT_EQ(again->output_id, "pulseaudio:headset");
}

// ALSA's null PCM: the start-up plays on it, and the echo reference falls back to the worker's
// own playback copy.
TEST(AudioStartup, AlsaNullPcmFallsBackToOwnPlayback) {
  // No sound server is started, because the null PCM needs none.
  Rig rig;
  media::AudioSettings config;
  config.input_device = "alsa:null";
  config.output_device = "alsa:null";
  auto started = rig.start("alsa", config);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->input_id, "alsa:null");
  EXPECT_EQ(started->output_id, "alsa:null");
  ASSERT_TRUE(started->microphone.has_value());
  EXPECT_TRUE(started->microphone->own_playback_reference);
  // The whole text is compared, so this must be the only message. Timing is off in this start and
  // adds no lines of its own.
  EXPECT_EQ(rig.err.text(),
            "output recording unavailable, using Marvek's playback as the echo reference: ALSA "
            "cannot record an output device\n");
}

}  // namespace
}  // namespace marvek::media_worker::host
