// The live media worker session against the scripted worker under the real prlimit and bwrap of
// the media sandbox kind: bad and oversized event frames, a worker that stops reading, the stop
// signal, dropped handles, an oversized command, and a sandbox whose receipt is forged. The
// sandbox's processes are watched through /proc.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "sandbox/host.hpp"
#include "session/workers/media.hpp"
#include "support/temp_dir.hpp"

namespace marvek::session::workers {
namespace {

namespace asio = boost::asio;
namespace cmd = ipc::media::command;
namespace event = ipc::media::event;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

// The direct children of this process, over all its threads.
std::set<int> own_children() {
  std::set<int> pids;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int pid = 0; in >> pid;) pids.insert(pid);
  }
  return pids;
}

void collect_tree(int pid, std::vector<int>& out) {
  out.push_back(pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int child = 0; in >> child;) collect_tree(child, out);
  }
}

// Every process below this one.
std::vector<int> sandbox_tree() {
  std::vector<int> pids;
  for (int child : own_children()) collect_tree(child, pids);
  return pids;
}

// Gone once dead: a process below the sandbox that outlived its parent may stay a zombie.
bool gone(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

bool all_gone(const std::vector<int>& pids, std::chrono::milliseconds patience = 10s) {
  const auto until = SteadyTime::now() + patience;
  for (;;) {
    bool any = false;
    for (int pid : pids) any = any || !gone(pid);
    if (!any) return true;
    if (SteadyTime::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class MediaSession : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    EXPECT_TRUE(all_gone(sandbox_tree())) << "a process of the sandbox was left behind";
  }

  Result<MediaWorker, ConnectionError> start(runtime::Clock& clock,
                                             const sandbox::Host* host = nullptr) {
    MediaWorkerOptions options;
    options.clock = &clock;
    options.host = host;
    options.worker = fs::path(MARVEK_SCRIPTED_MEDIA_WORKER);
    return std::move(
        *asio::co_spawn(asio::make_strand(rt_.executor()), boxed(rt_, options), asio::use_future)
             .get());
  }
  // The outcome in a value a future can hold.
  static asio::awaitable<std::optional<Result<MediaWorker, ConnectionError>>> boxed(
      runtime::Runtime& rt, const MediaWorkerOptions& options) {
    co_return co_await start_media_worker(rt, options);
  }
  MediaWorker started(runtime::Clock& clock = runtime::steady_clock()) {
    auto worker = start(clock);
    EXPECT_TRUE(worker) << worker.error().debug();
    if (!worker) throw std::runtime_error("no worker");
    return std::move(*worker);
  }

  // The next event, or nothing once the queue is closed; fails the test after the patience.
  static std::optional<MediaEvent> next(MediaWorker& worker,
                                        std::chrono::milliseconds patience = 10s) {
    const auto until = SteadyTime::now() + patience;
    for (;;) {
      auto item = worker.events.try_recv();
      if (item) return std::move(*item);
      if (item.error().kind() == sync::ChannelError::Kind::Closed) return std::nullopt;
      if (SteadyTime::now() > until) {
        ADD_FAILURE() << "no event and no end";
        return std::nullopt;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  static std::string text_of(const std::optional<MediaEvent>& e) {
    if (!e) return "<closed>";
    if (const auto* s = std::get_if<event::Status>(&*e)) return s->text;
    if (const auto* p = std::get_if<event::Packet>(&*e)) {
      return "packet " + std::to_string(p->opus_data.size());
    }
    return "<other>";
  }
  static void cue(MediaWorker& worker, std::uint32_t sound) {
    ASSERT_EQ(worker.commands.offer(cmd::PlaySound{ipc::media::SoundKind{sound}, 1.0f}),
              CommandOffer::Queued);
  }
  // Commands enough to fill the pipe of a worker that stopped reading.
  static void flood(MediaWorker& worker) {
    for (int i = 0; i < 4; ++i) {
      cmd::Voice voice{1, 1, 0, Bytes(60'000, 0x11), false, 1.0f};
      ASSERT_EQ(worker.commands.offer(std::move(voice)), CommandOffer::Queued);
    }
  }
  static bool finished(MediaWorker& worker, std::chrono::milliseconds patience = 10s) {
    const auto until = SteadyTime::now() + patience;
    while (!worker.task.task.done()) {
      if (SteadyTime::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  runtime::Runtime rt_;
};

TEST_F(MediaSession, BrokenEventFramesEndTheSession) {
  struct Case {
    std::uint32_t cue;
    const char* what;
  };
  for (const Case c : {Case{0, "version 1"}, Case{1, "version 3"}, Case{2, "one byte more"}}) {
    SCOPED_TRACE(c.what);
    MediaWorker worker = started();
    ASSERT_EQ(worker.commands.offer(cmd::Transmit{1, false, false}), CommandOffer::Queued);
    EXPECT_EQ(text_of(next(worker)), "transmit idle=0");
    cue(worker, c.cue);
    EXPECT_EQ(text_of(next(worker)), "<closed>");
    EXPECT_TRUE(finished(worker));
    EXPECT_EQ(worker.commands.offer(cmd::Stop{}), CommandOffer::Closed);
  }
}

TEST_F(MediaSession, AnEventFrameOfExactlyTheLimitIsReadAndOneByteMoreEndsTheSession) {
  MediaWorker worker = started();
  cue(worker, 4);
  auto packet = next(worker, 20s);
  ASSERT_TRUE(packet && std::holds_alternative<event::Packet>(*packet)) << text_of(packet);
  // Version, id, tag, token, frame number, the four-byte length and the flag around the bytes.
  EXPECT_EQ(std::get<event::Packet>(*packet).opus_data.size(), ipc::media::kLiveEventLimit - 10);
  EXPECT_EQ(text_of(next(worker)), "after");
  cue(worker, 5);
  EXPECT_EQ(text_of(next(worker, 20s)), "<closed>");
  EXPECT_TRUE(finished(worker));
}

TEST_F(MediaSession, ACommandPastTheWorkersLimitIsNotWrittenAndEndsTheSession) {
  MediaWorker worker = started();
  ASSERT_EQ(worker.commands.offer(cmd::Transmit{1, false, false}), CommandOffer::Queued);
  EXPECT_EQ(text_of(next(worker)), "transmit idle=0");
  cmd::Voice voice{1, 1, 0, Bytes(ipc::media::kLiveCommandLimit), false, 1.0f};
  ASSERT_EQ(worker.commands.offer(std::move(voice)), CommandOffer::Queued);
  // Queued, or refused when the session has already ended on the oversized frame.
  ASSERT_NE(worker.commands.offer(cmd::Transmit{2, false, false}), CommandOffer::Full);
  // The worker would have failed on the oversized frame; the command after it never leaves.
  EXPECT_EQ(text_of(next(worker)), "<closed>");
  EXPECT_TRUE(finished(worker));
}

// The write deadline on the real clock.
TEST_F(MediaSession, AWorkerThatStopsReadingForThreeSecondsEndsTheSession) {
  MediaWorker worker = started();
  cue(worker, 3);
  flood(worker);
  const auto flooded = SteadyTime::now();
  EXPECT_EQ(text_of(next(worker, 15s)), "<closed>");
  EXPECT_GE(SteadyTime::now() - flooded, kWorkerWriteDeadline);
  EXPECT_TRUE(finished(worker));
}

TEST_F(MediaSession, StopOrADroppedHandleEndsAStalledSessionAtOnce) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "stopped");
    // Time stands still: only the stop can end the blocked write.
    runtime::ManualClock clock;
    std::optional<MediaWorker> worker = started(clock);
    cue(*worker, 3);
    flood(*worker);
    ASSERT_TRUE(clock.wait_for_sleepers(1));  // a write is pending under its deadline
    const std::vector<int> tree = sandbox_tree();
    ASSERT_GE(tree.size(), 2U);
    sync::Notify finished = worker->task.finished;
    if (drop) {
      worker.reset();
    } else {
      worker->send_stop();
      EXPECT_EQ(text_of(next(*worker)), "<closed>");
    }
    const auto until = SteadyTime::now() + 10s;
    while (!finished.try_acquire() && SteadyTime::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(all_gone(tree));
    EXPECT_EQ(clock.now(), runtime::ManualClock().now());
  }
}

TEST_F(MediaSession, DroppingOnlyTheEventsEndsTheSessionAfterTheNextEvent) {
  MediaWorker worker = started();
  { auto events = std::move(worker.events); }
  const std::vector<int> tree = sandbox_tree();
  ASSERT_GE(tree.size(), 2U);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(worker.task.task.done());
  ASSERT_EQ(worker.commands.offer(cmd::Transmit{1, false, false}), CommandOffer::Queued);
  EXPECT_TRUE(finished(worker));
  EXPECT_TRUE(all_gone(tree));
  EXPECT_EQ(worker.commands.offer(cmd::Stop{}), CommandOffer::Closed);
}

TEST_F(MediaSession, AForgedReceiptIsRefusedAndLeavesNoProcess) {
  // A bwrap beside the program that starts a child in our own pid namespace and names it on the
  // status descriptor.
  testing::TempDir dir;
  const fs::path bwrap = dir.path() / "bwrap";
  const fs::path child_file = dir.path() / "child";
  std::ofstream(bwrap) << "#!/bin/sh\nchild_file='" << child_file.string() << "'\n"
                       << R"(sleep 600 &
echo $! > "$child_file"
ns=$(stat -L -c %i /proc/$!/ns/pid)
echo "{\"child-pid\": $!, \"pid-namespace\": $ns}" >&2
wait
)";
  fs::permissions(bwrap, fs::perms::owner_all);
  sandbox::OverlayHost host;
  host.set_program_dir(dir.path().string());
  host.set_env("PATH", "/usr/bin:/bin");
  auto worker = start(runtime::steady_clock(), &host);
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error().kind(), ConnectionError::Kind::Worker);
  EXPECT_EQ(worker.error().message(),
            "worker failed: content worker returned an invalid response or exited "
            "unsuccessfully");
  EXPECT_TRUE(own_children().empty());
  int sleeper = 0;
  std::ifstream(child_file) >> sleeper;
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(all_gone({sleeper}));
}

}  // namespace
}  // namespace marvek::session::workers
