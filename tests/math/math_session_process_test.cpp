// The math session against the real math worker and a scripted one, both under the real prlimit
// and bwrap of the math kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "session/workers/math.hpp"
#include "support/processes.hpp"

namespace marvek::session::workers {
namespace {

using namespace std::chrono_literals;
using ipc::host::WorkerError;

const std::filesystem::path kBin = MARVEK_BIN_DIR;
const std::filesystem::path kReal = kBin / "marvek-math-worker";
const std::filesystem::path kScripted = kBin / "marvek-scripted-math-worker";

class MathSession : public ::testing::Test {
 protected:
  // As in the program, a write to a worker that is gone is an error, not a signal.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { rt_.block_on(wait_math_worker(slot_)); }

  Result<MathSuccess, WorkerError> call(const std::filesystem::path& worker,
                                        const std::string& latex, bool display = false,
                                        float size = 20) {
    return rt_.block_on(run_math_session(session_, worker, latex, display, size));
  }

  runtime::Runtime rt_;
  MathSessionState session_;
  MathWorkerSlot& slot_ = session_.worker;
};

TEST_F(MathSession, TheRealWorkerServesRequestsInTurn) {
  auto first = call(kReal, "x^2");
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(ipc::base64::decode(first->alpha)->size(), std::size_t{first->width} * first->height);
  EXPECT_LE(first->baseline, first->height);
  ASSERT_TRUE(slot_);
  auto* process = &slot_->child;
  auto second = call(kReal, "\\frac{a}{b}", true, 32);
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(&slot_->child, process);
  EXPECT_EQ(slot_->answered, 2u);
  EXPECT_EQ(session_.last_id, 2u);

  // An error reply keeps the worker.
  auto rejected = call(kReal, "\\frac{a}");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), WorkerError::Kind::Rejected);
  EXPECT_FALSE(rejected.error().reason().empty());
  EXPECT_TRUE(slot_);

  // A worker killed between requests: the exchange fails, the slot empties, the next request
  // starts afresh.
  const auto pid = slot_->child.id();
  ASSERT_TRUE(pid.has_value());
  const std::vector<pid_t> tree = marvek::testing::descendants(*pid);
  ASSERT_FALSE(tree.empty());
  ASSERT_TRUE(slot_->child.kill());
  // The sandbox's worker goes with the killed process a moment later, and until then it can
  // still answer: wait until every process below it is gone.
  const auto until = std::chrono::steady_clock::now() + 30s;
  auto all_gone = [&] {
    return std::all_of(tree.begin(), tree.end(), marvek::testing::gone_or_zombie);
  };
  while (std::chrono::steady_clock::now() < until && !(slot_->child.try_wait() && all_gone())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(all_gone()) << "the killed worker's processes outlived it by 30 s";
  auto lost = call(kReal, "y");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().kind() == WorkerError::Kind::Io ||
              lost.error().kind() == WorkerError::Kind::Frame)
      << lost.error().debug();
  EXPECT_FALSE(slot_);
  auto again = call(kReal, "y");
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(slot_->answered, 1u);
}

TEST_F(MathSession, RepliesOutOfBoundsEndTheWorker) {
  struct Case {
    const char* latex;
    WorkerError::Kind kind;
  };
  for (const Case c : {Case{"wide", WorkerError::Kind::InvalidResponse},
                       Case{"tall", WorkerError::Kind::InvalidResponse},
                       Case{"pixels", WorkerError::Kind::InvalidResponse},
                       Case{"baseline", WorkerError::Kind::InvalidResponse},
                       Case{"short", WorkerError::Kind::InvalidResponse},
                       Case{"wrong-id", WorkerError::Kind::InvalidResponse},
                       Case{"exit", WorkerError::Kind::Io}}) {
    SCOPED_TRACE(c.latex);
    ASSERT_TRUE(call(kScripted, "count"));
    auto r = call(kScripted, c.latex);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().debug();
    EXPECT_FALSE(slot_);
  }
  auto edge = call(kScripted, "edge");
  ASSERT_TRUE(edge) << edge.error().debug();
  EXPECT_EQ(edge->width * edge->height, 2'097'152u);
  EXPECT_EQ(edge->baseline, 512u);
}

TEST_F(MathSession, ErrorRepliesAreCutAndKeepTheWorker) {
  const std::string long_text(250, 'e');
  auto r = call(kScripted, "err:" + long_text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WorkerError::Kind::Rejected);
  EXPECT_EQ(r.error().reason(), std::string(200, 'e'));
  // An error reply is an answer: the worker now counts as a reused one.
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->answered, 1u);
  auto counted = call(kScripted, "count");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->width, 2u);  // the same process answered both
  EXPECT_EQ(slot_->answered, 2u);
}

TEST_F(MathSession, RequestIdsKeepGrowingAcrossWorkers) {
  ASSERT_TRUE(call(kScripted, "count"));
  EXPECT_EQ(session_.last_id, 1u);
  auto lost = call(kScripted, "exit");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), WorkerError::Kind::Io) << lost.error().debug();
  EXPECT_FALSE(slot_);
  // A fresh worker, and the request goes out as 3: its reply carries the id it was sent with,
  // and any other id would have failed the exchange.
  auto next = call(kScripted, "count");
  ASSERT_TRUE(next) << next.error().debug();
  EXPECT_EQ(next->width, 1u);
  EXPECT_EQ(session_.last_id, 3u);
}

TEST_F(MathSession, ASilentWorkerTimesOutAfterThreeSeconds) {
  const auto start = std::chrono::steady_clock::now();
  auto r = call(kScripted, "silent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WorkerError::Kind::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(slot_);
}

TEST_F(MathSession, WaitingEndsALingeringWorker) {
  ASSERT_TRUE(call(kScripted, "linger"));
  const auto start = std::chrono::steady_clock::now();
  rt_.block_on(wait_math_worker(slot_));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(slot_);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 10s);
  rt_.block_on(wait_math_worker(slot_));  // an empty slot is nothing to do
}

TEST_F(MathSession, AMissingWorkerIsASandboxError) {
  auto r = call(kBin / "no-such-math-worker", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WorkerError::Kind::Sandbox);
  EXPECT_FALSE(slot_);
}

}  // namespace
}  // namespace marvek::session::workers
