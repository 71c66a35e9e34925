// The media task with real workers: a scripted live worker started through the media sandbox
// kind on the real prlimit and bwrap, on the real clock.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "client/media/media_task.hpp"

namespace marvek::client::media {
namespace {

using namespace std::chrono_literals;

// Runs the media task against a real scripted worker process and checks, from the outside, what
// each worker was told and how one replaces another. RealLoop spawns the task on its own runtime
// and holds the far ends of its channels. The worker's information lines come back as client
// events, which texts() drains into one growing list as "kind:text". await_text() searches that
// list from a given position, so passing the index of an earlier match proves the order of two
// lines. worker_processes() looks at /proc instead, independent of what the task reports. Both
// tests finish by dropping the control sender, then wait for the task to end and its worker to be
// gone.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 15s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // Asked once more after the deadline, so a condition met during the last sleep still counts. It
  // also runs again after a success, so `done` must bear repeated calls.
  return done();
}

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
  // ends it. From "12 (a) b) S 7 ..." the rest is "S 7 ...", giving parent 7. A process that is
  // already gone leaves the text empty and yields nullopt.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

// Processes below this one that run as /worker, the confined worker's name in its sandbox.
std::size_t worker_processes() {
  std::size_t count = 0;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string argv0;
    // Arguments are separated by NUL bytes, so this reads the first one. A zombie has an empty
    // command line and is therefore not counted.
    std::getline(cmdline, argv0, '\0');
    if (argv0 != "/worker") continue;
    pid_t pid = std::stoi(name);
    // The worker need not be a direct child, since the sandbox's own processes can stand between.
    // Climbing to this process keeps out workers of another test run on the same machine.
    for (int depth = 0; depth < 8; ++depth) {
      auto parent = parent_of(pid);
      if (!parent || *parent <= 1) break;
      if (*parent == self) {
        ++count;
        break;
      }
      pid = *parent;
    }
  }
  return count;
}

struct RealLoop {
  // Declared first so that it is destroyed last, after the task and the channels made on its
  // executor.
  runtime::Runtime rt;
  native::SharedSlot<native::Settings> settings;
  native::SharedSlot<VoiceShortcutState> keys{VoiceShortcutState{}};
  // Optional so that a test can drop the sender, which is how the task is told to end.
  std::optional<session::connection::Sender<MediaControl>> control;
  session::connection::Sender<PlaybackFrame> playback;
  session::connection::Receiver<ClientEvent> events;
  std::optional<session::connection::Receiver<VoicePacket>> link;
  runtime::Task<void> task;
  std::vector<std::string> seen;

  explicit RealLoop(native::Settings initial) : settings(std::move(initial)) {
    // Writing to the pipe of a worker that has exited raises SIGPIPE, which would by default kill
    // the whole test process; ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    auto [c_tx, c_rx] =
        session::connection::make_channel<MediaControl>(rt.executor(), native::kUnbounded);
    auto [p_tx, p_rx] = session::connection::make_channel<PlaybackFrame>(rt.executor(), 64);
    auto [e_tx, e_rx] = session::connection::make_channel<ClientEvent>(rt.executor(), 512);
    control.emplace(std::move(c_tx));
    playback = std::move(p_tx);
    events = std::move(e_rx);
    auto inputs = std::make_unique<MediaInputs>(MediaInputs{
        std::move(c_rx), std::move(p_rx), std::move(e_tx), settings.subscribe(), keys.subscribe()});
    MediaTaskOptions options;
    options.start_worker =
        sandboxed_media_worker_start(rt, MARVEK_SCRIPTED_MEDIA_WORKER, runtime::steady_clock());
    options.play_sound = [](AudioSettings, std::optional<std::string>, float, std::uint8_t) {};
    task = rt.spawn(run_media_task(std::move(inputs), std::move(options)));
  }

  // A failed ASSERT here returns from send() alone; the calling test is marked failed but runs on.
  void send(MediaControl message) { ASSERT_TRUE(control->try_send(std::move(message))); }
  void add(std::uint32_t bitrate, std::uint8_t loss) {
    auto [tx, rx] =
        session::connection::make_channel<VoicePacket>(rt.executor(), native::kVoiceLinkCapacity);
    // Replaces the receiver of the previous registration, whose channel thereby loses its reading
    // end.
    link.emplace(std::move(rx));
    MediaControl message;
    message.kind = MediaControl::Kind::Register;
    message.generation = 1;
    message.server_id = "a";
    message.link = std::move(tx);
    message.bitrate = bitrate;
    message.loss = loss;
    message.voice_allowed = true;
    send(std::move(message));
  }
  void cue(std::uint8_t sound) {
    MediaControl message;
    message.kind = MediaControl::Kind::Sound;
    message.sound = sound;
    send(std::move(message));
  }
  std::vector<std::string>& texts() {
    while (auto event = events.try_receive()) {
      seen.push_back(std::to_string(event->kind) + ":" + event->text);
    }
    return seen;
  }
  // Waits for `text` after position `from`; its position.
  std::size_t await_text(const std::string& text, std::size_t from = 0) {
    std::size_t at = std::string::npos;
    // The result is dropped on purpose: after a timeout `at` is still npos, which callers check
    // before using it as a position.
    eventually([&] {
      auto& all = texts();
      for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i] == text) {
          at = i;
          return true;
        }
      }
      return false;
    });
    return at;
  }
};

// The values used, 0.25 and 0.5, are exact in binary, so the worker prints them back unrounded.
native::Settings with_vad(float vad) {
  native::Settings settings;
  settings.audio.vad_sensitivity = vad;
  return settings;
}

TEST(MediaTaskProcess, WorkerThatExitsIsHeldReportedAndRestartedConfigured) {
  RealLoop loop(with_vad(0.25f));
  loop.add(72'000, 7);
  const std::size_t configured = loop.await_text("7:configure 72000 7 vad=0.25");
  ASSERT_NE(configured, std::string::npos) << ::testing::PrintToString(loop.texts());
  EXPECT_EQ(loop.texts().front(), "7:Starting audio…");
  ASSERT_NE(loop.await_text("7:transmit idle=0", configured), std::string::npos);
  ASSERT_NE(loop.await_text("7:ptt 0", configured), std::string::npos);
  EXPECT_EQ(worker_processes(), 1u);

  // The worker exits on cue.
  loop.keys.publish(VoiceShortcutState{std::nullopt, true, false});
  // The key is pressed before the exit, so a later "ptt 1" shows that the new worker gets the
  // current state and not the initial one.
  ASSERT_NE(loop.await_text("7:ptt 1", configured), std::string::npos);
  // Taken before the cue, so the time measured covers the exit, its detection and the pause before
  // the restart.
  const auto exit_at = std::chrono::steady_clock::now();
  loop.cue(10);
  const std::size_t restarting = loop.await_text("7:Audio worker restarting…", configured);
  ASSERT_NE(restarting, std::string::npos) << ::testing::PrintToString(loop.texts());
  // The index cannot underflow: the search began at the configure line, a different text, so the
  // match lies after it.
  EXPECT_EQ(loop.texts()[restarting - 1], "8:");  // held once, just before
  const std::size_t again = loop.await_text("7:Starting audio…", restarting);
  ASSERT_NE(again, std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - exit_at, 2s);
  // Searching from the restart skips the identical line of the first worker.
  const std::size_t reconfigured = loop.await_text("7:configure 72000 7 vad=0.25", again);
  ASSERT_NE(reconfigured, std::string::npos);
  ASSERT_NE(loop.await_text("7:transmit idle=0", reconfigured), std::string::npos);
  ASSERT_NE(loop.await_text("7:ptt 1", reconfigured), std::string::npos);
  std::size_t held = 0;
  for (const auto& text : loop.texts()) held += text == "8:";
  EXPECT_EQ(held, 1u);
  // Two would mean that the old worker was still running beside its replacement.
  EXPECT_LE(worker_processes(), 1u);

  // The task ends with its control channel, and no worker is left behind.
  loop.control.reset();
  ASSERT_TRUE(eventually([&] { return loop.task.done(); }));
  EXPECT_TRUE(eventually([&] { return worker_processes() == 0; }));
}

TEST(MediaTaskProcess, StalledInputAndStatusEndReplaceTheWorkerOneAtATime) {
  RealLoop loop(with_vad(0.5f));
  loop.add(72'000, 1);
  const std::size_t first = loop.await_text("7:ptt 0");
  ASSERT_NE(first, std::string::npos) << ::testing::PrintToString(loop.texts());

  // A worker that stops reading fills its pipe, then its queue; it is given up and replaced.
  loop.cue(3);
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 6'000; ++i) loop.add(72'000, 1);  // each sends a RemoveStream
  const std::size_t second = loop.await_text("7:Starting audio…", first);
  ASSERT_NE(second, std::string::npos) << ::testing::PrintToString(loop.texts());
  ASSERT_NE(loop.await_text("7:ptt 0", second), std::string::npos);
  // The stalled worker sleeps forever and no longer notices the end of its input, so the count
  // falls to one only when it is ended from outside.
  EXPECT_TRUE(eventually([&] { return worker_processes() == 1; }));

  loop.cue(11);  // a Status of kind 0
  // The worker keeps running after this report, so its replacement again depends on the task
  // ending a live process.
  const std::size_t lost = loop.await_text("7:audio device lost", second);
  ASSERT_NE(lost, std::string::npos) << ::testing::PrintToString(loop.texts());
  const std::size_t third = loop.await_text("7:Starting audio…", lost);
  ASSERT_NE(third, std::string::npos);
  ASSERT_NE(loop.await_text("7:ptt 0", third), std::string::npos);
  EXPECT_LE(worker_processes(), 1u);

  loop.control.reset();
  ASSERT_TRUE(eventually([&] { return loop.task.done(); }));
  EXPECT_TRUE(eventually([&] { return worker_processes() == 0; }));
}

}  // namespace
}  // namespace marvek::client::media
