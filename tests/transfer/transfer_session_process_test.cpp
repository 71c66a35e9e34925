// The desktop's transfer worker session against a scripted worker under the real prlimit and
// bwrap of the transfer sandbox kind. The worker's processes are watched through /proc.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "sandbox/host.hpp"
#include "session/workers/transfer.hpp"
#include "support/temp_dir.hpp"

namespace marvek::session::workers {
namespace {

namespace event = ipc::transfer::event;
namespace request = ipc::transfer::request;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

const std::string kScriptedDir = std::string(MARVEK_BIN_DIR) + "/scripted-transfer";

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

// `pid` and everything below it.
void collect_tree(int pid, std::vector<int>& out) {
  out.push_back(pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int child = 0; in >> child;) collect_tree(child, out);
  }
}

// The state letter of a process, or nothing once it has been reaped.
std::optional<char> state_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// A process of the sandbox is gone once it is dead: the session reaps its own child, while a
// process below it that outlived its parent is reparented and may stay a zombie.
bool gone(int pid) {
  const auto state = state_of(pid);
  return !state || *state == 'Z' || *state == 'X';
}

std::string name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool all_gone(const std::vector<int>& pids) {
  for (int pid : pids) {
    if (!gone(pid)) return false;
  }
  return true;
}

bool wait_until_gone(const std::vector<int>& pids, std::chrono::milliseconds patience = 10s) {
  const auto until = SteadyTime::now() + patience;
  while (!all_gone(pids)) {
    if (SteadyTime::now() > until) {
      for (int pid : pids) {
        if (gone(pid)) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        ADD_FAILURE() << "still there: " << stat;
      }
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The next event, or nothing once the queue is closed; fails the test after the patience.
std::optional<TransferEvent> next_event(TransferWorker& worker,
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

std::string code_of(const std::optional<TransferEvent>& e) {
  if (!e) return "<closed>";
  const auto* code = std::get_if<event::Code>(&*e);
  return code != nullptr ? code->code : "<other event>";
}

class TransferSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // A failed test leaves none of the processes it started behind.
  void TearDown() override {
    for (int pid : tree_) {
      if (!gone(pid)) ::kill(pid, SIGKILL);
    }
  }

  // Starts the scripted worker: with a script it offers a file holding that script, without
  // one it is a download. Records the worker's processes.
  TransferWorker start(std::optional<std::string> script, runtime::Clock& clock) {
    std::optional<fs::path> file;
    if (script) {
      file = dir_.path() / "offered.txt";
      std::ofstream(*file) << *script << '\n';
    }
    host_.set_program_dir(kScriptedDir);
    const std::set<int> before = own_children();
    auto worker = start_transfer_worker_blocking(rt_, file, {&host_, &clock});
    if (!worker) {
      ADD_FAILURE() << worker.error().message();
      return {sync::channel<TransferRequest>(1).first, sync::channel<TransferEvent>(1).second};
    }
    for (int pid : own_children()) {
      if (!before.contains(pid)) started_.push_back(pid);
    }
    EXPECT_EQ(started_.size(), 1U);
    return std::move(*worker);
  }

  // The sandbox's processes, once the worker runs inside it. A sandbox killed before that may
  // not yet take its inner processes with it, so the tests end sessions only after this.
  std::vector<int> worker_tree() {
    std::vector<int> tree;
    for (int i = 0; i < 1000; ++i) {
      tree.clear();
      for (int pid : started_) collect_tree(pid, tree);
      if (tree.size() >= 3 && name_of(tree.back()) == "worker") {
        tree_ = tree;
        return tree;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the worker did not start";
    return tree;
  }

  static request::Offer offer(std::string name) {
    return request::Offer{std::move(name), "r", "s", true};
  }

  testing::TempDir dir_;
  sandbox::OverlayHost host_;
  // The session's tasks may still run when a test fails early: the clock outlives the runtime.
  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  std::vector<int> started_;
  std::vector<int> tree_;
};

TEST_F(TransferSession, StopThenDroppingRequestsClosesInputAndKillsALingeringWorker) {
  TransferWorker worker = start("linger", clock_);
  ASSERT_TRUE(worker.requests.try_send(offer("a.txt")));
  EXPECT_EQ(code_of(next_event(worker)), "offer a.txt");
  const std::vector<int> tree = worker_tree();
  ASSERT_GE(tree.size(), 3U);

  ASSERT_TRUE(worker.requests.try_send(request::Stop{}));
  worker.requests.reset();
  EXPECT_EQ(code_of(next_event(worker)), "stop");
  EXPECT_EQ(code_of(next_event(worker)), "eof");  // the input was closed

  // The end waits for the worker's output for 2 s of the session's clock, no less.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1900ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(worker.events.try_recv().error().kind() == sync::ChannelError::Kind::Empty);
  EXPECT_FALSE(gone(tree.front()));
  clock_.advance(100ms);

  EXPECT_EQ(code_of(next_event(worker)), "<closed>");
  EXPECT_TRUE(wait_until_gone(tree));
}

TEST_F(TransferSession, ALingeringWorkerIsGoneWithinTwoSecondsOfTheEnd) {
  TransferWorker worker = start("linger", runtime::steady_clock());
  ASSERT_TRUE(worker.requests.try_send(offer("a.txt")));
  EXPECT_EQ(code_of(next_event(worker)), "offer a.txt");
  const std::vector<int> tree = worker_tree();
  ASSERT_GE(tree.size(), 3U);

  ASSERT_TRUE(worker.requests.try_send(request::Stop{}));
  worker.requests.reset();
  const auto ended = SteadyTime::now();
  EXPECT_EQ(code_of(next_event(worker)), "stop");
  EXPECT_EQ(code_of(next_event(worker)), "eof");
  ASSERT_TRUE(wait_until_gone(tree));
  const auto took = SteadyTime::now() - ended;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
  EXPECT_EQ(code_of(next_event(worker, 1s)), "<closed>");
}

TEST_F(TransferSession, AWorkerThatExitsAtOnceIsReapedWithoutTheGraceWait) {
  TransferWorker worker = start("exit", clock_);
  // The clock_ never moves: a 2 s wait would never end.
  EXPECT_EQ(code_of(next_event(worker)), "<closed>");
  EXPECT_TRUE(wait_until_gone(started_));
  // The writer has stopped taking requests.
  auto late = worker.requests.try_send(request::Stop{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().error.kind(), sync::ChannelError::Kind::Closed);
}

// The program's end waits for the sessions, which end with their workers.
TEST_F(TransferSession, ADownloadWorkerEndsWhenItsInputEnds) {
  TransferWorker worker = start(std::nullopt, clock_);
  ASSERT_TRUE(worker.requests.try_send(request::Receive{"7-code", 2048, "r", "s", false}));
  EXPECT_EQ(code_of(next_event(worker)), "receive 7-code");
  EXPECT_FALSE(wait_for_transfer_sessions(100ms));
  worker.requests.reset();
  EXPECT_EQ(code_of(next_event(worker)), "eof");
  EXPECT_EQ(code_of(next_event(worker)), "<closed>");
  EXPECT_TRUE(wait_until_gone(started_));
  EXPECT_TRUE(wait_for_transfer_sessions(10s));
}

TEST_F(TransferSession, AFifthRequestIsRefusedWhileTheWriterIsBlockedAndTheStallEndsIt) {
  TransferWorker worker = start("stall", clock_);
  const std::vector<int> tree = worker_tree();
  // Far more than a pipe holds: the writer stays inside this write.
  ASSERT_TRUE(worker.requests.try_send(offer(std::string(1 << 20, 'n'))));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // the write's deadline
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(worker.requests.try_send(request::Stop{})) << i;
  auto fifth = worker.requests.try_send(request::Stop{});
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().error.kind(), sync::ChannelError::Kind::Full);

  // 3 s without progress fail the write; the end then waits its 2 s for the output.
  clock_.advance(3s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_FALSE(gone(tree.front()));
  clock_.advance(2s);
  EXPECT_EQ(code_of(next_event(worker)), "<closed>");
  EXPECT_TRUE(wait_until_gone(tree));
}

TEST_F(TransferSession, AStalledWriteEndsTheSessionAfterThreeSecondsOfRealTime) {
  TransferWorker worker = start("stall", runtime::steady_clock());
  const std::vector<int> tree = worker_tree();
  ASSERT_GE(tree.size(), 3U);
  const auto sent = SteadyTime::now();
  ASSERT_TRUE(worker.requests.try_send(offer(std::string(1 << 20, 'n'))));
  // The write's 3 s, then the 2 s the end gives the worker's output.
  EXPECT_EQ(code_of(next_event(worker)), "<closed>");
  ASSERT_TRUE(wait_until_gone(tree));
  const auto took = SteadyTime::now() - sent;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
}

TEST_F(TransferSession, ARequestOverTheFrameLimitIsNotWrittenAndEndsTheSession) {
  TransferWorker worker = start("echo", clock_);
  // Version, id, variant, the name's 4-byte length, "r", "s" and the flag make 12 bytes; a
  // payload of exactly the limit is written, one byte more is not.
  ASSERT_TRUE(worker.requests.try_send(offer(std::string(12'582'912 - 12, 'n'))));
  ASSERT_TRUE(worker.requests.try_send(offer(std::string(12'582'912 - 11, 'n'))));
  EXPECT_EQ(code_of(next_event(worker)), "offer " + std::string(32, 'n'));
  EXPECT_EQ(code_of(next_event(worker)), "eof");
  EXPECT_EQ(code_of(next_event(worker)), "<closed>");
  EXPECT_TRUE(wait_until_gone(started_));
}

// A program path without a folder, so no worker can be located beside it.
class BareNameHost : public sandbox::OverlayHost {
 public:
  Result<std::string, IoError> executable() const override { return std::string("marvek"); }
};

TEST_F(TransferSession, FailedStartsGiveTheirErrorsAndStartNothing) {
  BareNameHost bare;
  host_.set_program_dir(dir_.path().string());  // no worker file there
  struct Case {
    const char* what;
    const sandbox::Host* host;
    ConnectionError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"no folder", &bare, ConnectionError::Kind::Io, "executable has no directory"},
      {"no worker file", &host_, ConnectionError::Kind::Worker, "worker failed: "},
  };
  const std::set<int> before = own_children();
  for (const Case& c : cases) {
    auto worker = start_transfer_worker_blocking(rt_, std::nullopt, {c.host, nullptr});
    ASSERT_FALSE(worker) << c.what;
    EXPECT_EQ(worker.error().kind(), c.kind) << c.what << ": " << worker.error().message();
    EXPECT_TRUE(worker.error().message().starts_with(c.text))
        << c.what << ": " << worker.error().message();
  }
  EXPECT_EQ(own_children(), before);
}

}  // namespace
}  // namespace marvek::session::workers
