#include "media-worker/live/capture_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marvek::media_worker::live {
namespace {

using namespace std::chrono_literals;
using Instant = CaptureQueue::Instant;

// Block number n is filled with n + 1, so a frame tells which blocks it carries (0: silence).
CaptureBlock numbered(int n) {
  CaptureBlock b;
  b.fill(static_cast<float>(n + 1));
  return b;
}

std::pair<int, int> halves(const DueFrame& f) {
  return {static_cast<int>(f.samples[0]) - 1, static_cast<int>(f.samples[kBlockSamples]) - 1};
}

TEST(CaptureQueue, SpeechAfterSilenceBringsTheLast80MsAlong) {
  CaptureQueue q;
  const Instant t0{};
  for (int n = 0; n < 20; ++n) q.push(numbered(n), false, false);
  EXPECT_EQ(q.pre_roll(), 8U);
  EXPECT_FALSE(q.take_due_frame(t0));  // gate closed
  q.push(numbered(20), true, false);
  EXPECT_EQ(q.queued(), 9U);
  std::vector<std::pair<int, int>> sent;
  Instant now = t0;
  while (auto f = q.take_due_frame(now)) {
    sent.push_back(halves(*f));
    EXPECT_FALSE(f->terminator);
    now += 20ms;
  }
  // Blocks 12 to 19 are the pre-roll; 20 is the speech, waiting for its partner.
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{12, 13}, {14, 15}, {16, 17}, {18, 19}}));
  EXPECT_EQ(q.queued(), 1U);
}

TEST(CaptureQueue, TheGuardSendsNoPreRoll) {
  CaptureQueue q;
  for (int n = 0; n < 5; ++n) q.push(numbered(n), false, true);
  EXPECT_EQ(q.pre_roll(), 0U);
  q.push(numbered(5), true, true);
  q.push(numbered(6), true, true);
  auto f = q.take_due_frame(Instant{});
  ASSERT_TRUE(f);
  EXPECT_EQ(halves(*f), (std::pair{5, 6}));

  // Guarded later in a run: the pre-roll entries already queued go too.
  CaptureQueue r;
  for (int n = 0; n < 4; ++n) r.push(numbered(n), false, false);
  r.push(numbered(4), true, false);
  EXPECT_EQ(r.queued(), 5U);
  r.push(numbered(5), true, true);
  EXPECT_EQ(r.queued(), 2U);
  EXPECT_EQ(halves(*r.take_due_frame(Instant{})), (std::pair{4, 5}));
}

TEST(CaptureQueue, ARunEndsWithOneTerminatorAndAShortPauseDoesNot) {
  CaptureQueue q;
  Instant now{};
  q.push(numbered(0), true, true);
  q.push(numbered(1), true, true);
  q.push(numbered(2), true, true);
  q.push(numbered(3), false, true);  // silence: the run is ending
  EXPECT_TRUE(q.gate_closing());
  auto first = q.take_due_frame(now);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->terminator);
  EXPECT_FALSE(q.take_due_frame(now + 19ms));  // paced
  auto last = q.take_due_frame(now + 20ms);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->terminator);
  EXPECT_EQ(halves(*last), (std::pair{2, -1}));  // odd count: the second half is silence
  EXPECT_FALSE(q.gate_open());
  EXPECT_FALSE(q.send_deadline());
  EXPECT_FALSE(q.take_due_frame(now + 1s));

  // In voice activity a pause shorter than the queue is sent and the run goes on.
  CaptureQueue v;
  v.push(numbered(0), true, false);
  v.push(numbered(1), true, false);
  v.push(numbered(2), true, false);
  v.push(numbered(3), false, false);
  v.push(numbered(4), true, false);
  std::vector<std::pair<int, int>> sent;
  for (int i = 0; i < 3; ++i) {
    auto f = v.take_due_frame(now + i * 20ms);
    if (!f) break;
    EXPECT_FALSE(f->terminator);
    sent.push_back(halves(*f));
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}}));
  EXPECT_TRUE(v.gate_open());
}

TEST(CaptureQueue, ThePacingClockRestartsAfterALateFrame) {
  CaptureQueue q;
  for (int n = 0; n < 10; ++n) q.push(numbered(n), true, true);
  const Instant t0{};
  ASSERT_TRUE(q.take_due_frame(t0));
  EXPECT_EQ(q.send_deadline(), t0 + 20ms);
  auto on_time = q.take_due_frame(t0 + 30ms);
  ASSERT_TRUE(on_time);
  EXPECT_FALSE(on_time->late);
  EXPECT_EQ(q.send_deadline(), t0 + 40ms);  // grows by 20 ms from the deadline
  auto late = q.take_due_frame(t0 + 60ms);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->late);
  EXPECT_EQ(q.send_deadline(), t0 + 80ms);  // from the present, no burst
}

TEST(CaptureQueue, TheSendQueueKeepsTheNewestTenBlocks) {
  CaptureQueue q;
  for (int n = 0; n < 15; ++n) q.push(numbered(n), true, true);
  EXPECT_EQ(q.queued(), 10U);
  EXPECT_EQ(halves(*q.take_due_frame(Instant{})), (std::pair{5, 6}));
  // Pre-roll joining a full queue: entries plus pre-roll at most 9 before the block.
  CaptureQueue p;
  for (int n = 0; n < 8; ++n) p.push(numbered(n), true, false);
  p.push(numbered(8), false, false);  // closing; goes to the pre-roll
  p.push(numbered(9), true, false);   // reopens: the pre-roll block is taken along
  EXPECT_EQ(p.queued(), 10U);
  std::vector<std::pair<int, int>> sent;
  Instant now{};
  while (auto f = p.take_due_frame(now)) {
    sent.push_back(halves(*f));
    now += 20ms;
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}));

  q.clear();
  EXPECT_EQ(q.queued(), 0U);
  EXPECT_FALSE(q.gate_open());
  EXPECT_FALSE(q.send_deadline());
}

}  // namespace
}  // namespace marvek::media_worker::live
