/*
 * Tests the command frame writer over real pipes and the counting command queue without a worker
 * process. Writer tests hand the write end to a coroutine on the runtime and keep the read end,
 * which they drain, leave full or close to provoke each outcome. A manual clock drives the
 * deadline, so the three seconds pass without being waited for.
 */
#include "session/workers/media.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "base/fd.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::workers {
namespace {

namespace asio = boost::asio;
namespace cmd = ipc::media::command;
using namespace std::chrono_literals;

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

PipeEnds make_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Takes what the pipe holds now. Non-blocking mode makes an empty pipe return -1 instead of
// hanging while a write end is open; 0 means that the writers are gone. Both end the loop.
Bytes drain(int fd) {
  Bytes out;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::uint8_t buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

// Writes `command` through the session's frame writer on the write end; the outcome.
std::future<Result<void, ConnectionError>> write_async(runtime::Runtime& rt, UniqueFd fd,
                                                       MediaCommand command,
                                                       runtime::Clock& clock) {
  // The lambda captures nothing: its parameters are kept in the coroutine's frame, whereas
  // captures would die with the lambda object when this function returns. The clock is passed by
  // pointer and must outlive the write.
  auto body = [](int raw, MediaCommand c,
                 runtime::Clock* k) -> asio::awaitable<Result<void, ConnectionError>> {
    // The pipe takes over the raw descriptor and closes it when the coroutine ends.
    asio::writable_pipe pipe(co_await asio::this_coro::executor, raw);
    co_return co_await write_frame_with_deadline(pipe, 0, c, *k);
  };
  return asio::co_spawn(asio::make_strand(rt.executor()),
                        body(fd.release(), std::move(command), &clock), asio::use_future);
}

TEST(MediaFrameWriter, WritesOneWholeFrameWithIdZero) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto ends = make_pipe();
  auto result = write_async(rt, std::move(ends.write), cmd::Stop{}, clock).get();
  ASSERT_TRUE(result) << result.error().debug();
  // Comparing all drained bytes also catches anything written after the frame.
  EXPECT_EQ(drain(ends.read.get()), (Bytes{0x00, 0x00, 0x00, 0x03, 0x02, 0x00, 0x08}));
}

TEST(MediaFrameWriter, RefusesACommandPastTheWorkersLimitWithoutWriting) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto ends = make_pipe();
  // The payload is the version, the id, the tag, the two varints, the length and the bytes: one
  // byte too many for the worker.
  cmd::Voice voice{1, 1, 0, Bytes(ipc::media::kLiveCommandLimit), false, 1.0f};
  auto result = write_async(rt, std::move(ends.write), voice, clock).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Worker);
  EXPECT_EQ(result.error().message(), "worker failed: worker frame exceeds its size limit");
  // An empty pipe shows that the size check came before the first byte was written.
  EXPECT_TRUE(drain(ends.read.get()).empty());
}

TEST(MediaFrameWriter, AStalledReaderTimesOutAfterThreeSeconds) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  // The read end stays open and unread for the whole test; closing it would turn the stall into a
  // write error.
  auto ends = make_pipe();
  // Larger than the pipe's buffer: the write blocks until the deadline.
  cmd::Voice voice{1, 1, 0, Bytes(ipc::media::kLiveCommandLimit - 64, 0xAA), false, 1.0f};
  ::fcntl(ends.write.get(), F_SETPIPE_SZ, 4096);
  auto pending = write_async(rt, std::move(ends.write), voice, clock);
  // The deadline must be registered before time moves, or the advance would be missed and the
  // write would wait for the full three seconds again.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Stops at 2999 ms, where the write must still be pending; the 50 ms below are real time. The
  // last millisecond then reaches the deadline.
  clock.advance(kWorkerWriteDeadline - 1ms);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Timeout);
  EXPECT_EQ(result.error().message(), "timed out while writing to worker");
}

TEST(MediaFrameWriter, AGoneReaderIsAnIoError) {
  runtime::Runtime rt;
  runtime::ManualClock clock;
  auto ends = make_pipe();
  // No reader is left before the write starts. SIGPIPE is ignored because its default action would
  // kill the test process before the write could return an error.
  ends.read.reset();
  ::signal(SIGPIPE, SIG_IGN);
  auto result = write_async(rt, std::move(ends.write), cmd::Stop{}, clock).get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Io);
}

TEST(MediaCommandQueue, CountsItsFreeSlotsAndClosesWithTheReceiver) {
  // With 3 slots: two offers leave 1 free, one take makes it 2, and two more offers fill the
  // queue.
  auto [commands, rx] = media_command_queue(3);
  EXPECT_EQ(commands.free_slots(), 3U);
  EXPECT_EQ(commands.offer(cmd::Stop{}), CommandOffer::Queued);
  EXPECT_EQ(commands.offer(cmd::Stop{}), CommandOffer::Queued);
  EXPECT_EQ(commands.free_slots(), 1U);
  EXPECT_TRUE(rx.try_recv());
  EXPECT_EQ(commands.free_slots(), 2U);
  EXPECT_EQ(commands.offer(cmd::Stop{}), CommandOffer::Queued);
  EXPECT_EQ(commands.offer(cmd::Stop{}), CommandOffer::Queued);
  // The refused offer raises the count to 4 and takes it back to 3, so it leaves no trace in the
  // free slots.
  EXPECT_EQ(commands.offer(cmd::Stop{}), CommandOffer::Full);
  EXPECT_EQ(commands.free_slots(), 0U);
  { auto gone = std::move(rx); }
  // The receiver died in the scope above with three commands still queued; a closed queue is
  // reported as Closed, not Full.
  EXPECT_EQ(commands.offer(cmd::Stop{}), CommandOffer::Closed);
  EXPECT_TRUE(commands.is_closed());
}

}  // namespace
}  // namespace marvek::session::workers
