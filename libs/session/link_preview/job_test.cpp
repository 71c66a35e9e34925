/*
 * Tests the job's deadline and closed mark, the steps bounded by them, and the reading of parser
 * replies from a pipe. The coroutines run on a Loop's thread while the test thread moves a
 * ManualClock. A test that moves the clock under a running step therefore waits first until the
 * step has registered as a sleeper; otherwise the step could measure its limit from a later
 * instant. One test at the end of the job group uses the real clock instead.
 */
#include "session/link_preview/job.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "ipc/framing.hpp"
#include "session/link_preview/parser_reply.hpp"

namespace marvek::session::link_preview {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A step that never ends by itself, as a silent peer's read; it honours cancellation.
asio::awaitable<Result<int, IoError>> silent_step() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  // With as_tuple a cancelled wait comes back as an error value, so the coroutine reaches its
  // co_return instead of throwing.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return fail(IoError(IoErrorKind::Other, "cancelled"));
}

asio::awaitable<Result<int, IoError>> ready_step(Result<int, IoError> r) { co_return r; }

// An io_context on a thread of its own; the test thread moves the clock meanwhile.
class Loop {
 public:
  // The guard keeps run() from returning while no step has been started yet.
  Loop() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Loop() {
    guard_.reset();
    // Ends run() even when a silent step is still pending; without it the join below could last as
    // long as that step's one-hour timer.
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }
  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    // The future carries the result to the test thread, where get() blocks until the step has
    // ended.
    return asio::co_spawn(asio::make_strand(io_), std::move(work), asio::use_future);
  }

 private:
  // The order of these members matters: the thread runs io_ as soon as it is constructed, so it is
  // declared last.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

template <class T>
bool done(std::future<T>& f) {
  // The 50 ms are real time, whatever the ManualClock says. A finished step returns at once; a
  // test expecting false pays the whole wait.
  return f.wait_for(50ms) == std::future_status::ready;
}

TEST(PreviewJob, DeadlineStateTellsClosedBeforeLate) {
  runtime::ManualClock clock;
  {
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx), clock);
    EXPECT_EQ(job.deadline(), clock.now() + 30s);
    EXPECT_EQ(deadline_state(job), std::nullopt);
    clock.advance(29s);
    EXPECT_EQ(deadline_state(job), std::nullopt);
    // 29 s and 1 s make exactly the 30 s of the deadline, which already counts as timed out.
    clock.advance(1s);
    EXPECT_EQ(deadline_state(job), PreviewFailure::TimedOut);
    // A job whose channel closed after its deadline counts as closed.
    tx.reset();
    EXPECT_EQ(deadline_state(job), PreviewFailure::Unavailable);
  }
  {
    auto [tx, rx] = job_channel();
    PreviewJobState job(std::move(rx), clock);
    // The mark alone closes the job here: the sender is still held and the new job's deadline is
    // 30 s away.
    job.mark_closed();
    EXPECT_EQ(deadline_state(job), PreviewFailure::Unavailable);
  }
}

TEST(PreviewJob, AStepEndsAtTheEarlierOfItsLimitAndTheJobDeadline) {
  runtime::ManualClock clock;
  Loop loop;
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx), clock);
  // Leaves 2 s of the job's 30, less than the step's own 5, so the job's deadline decides: the
  // step still waits after 1999 ms and ends with the next millisecond.
  clock.advance(28s);
  auto step = loop.start(bounded_step(job, 5s, silent_step()));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1999ms);
  EXPECT_FALSE(done(step));
  clock.advance(1ms);
  ASSERT_TRUE(done(step));
  EXPECT_EQ(step.get(), fail(PreviewFailure::TimedOut));
}

TEST(PreviewJob, AStepGivesItsValueOrUnavailable) {
  runtime::ManualClock clock;
  Loop loop;
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx), clock);
  {
    auto ok = loop.start(bounded_step(job, 5s, ready_step(7)));
    EXPECT_EQ(ok.get(), 7);
  }
  {
    // A failed operation while the channel is still open.
    auto failed =
        loop.start(bounded_step(job, 5s, ready_step(fail(IoError(IoErrorKind::Other, "reset")))));
    // The operation's own error does not reach the caller; the step reports it as Unavailable.
    EXPECT_EQ(failed.get(), fail(PreviewFailure::Unavailable));
  }
  {
    // The caller drops its sender while the step waits.
    auto cancelled = loop.start(bounded_step(job, 5s, silent_step()));
    // Makes sure the dropped sender meets a step that is already waiting.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_FALSE(done(cancelled));
    tx.reset();
    EXPECT_EQ(cancelled.get(), fail(PreviewFailure::Unavailable));
  }
}

TEST(PreviewJob, TheClosedMarkWakesEveryWait) {
  runtime::ManualClock clock;
  Loop loop;
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx), clock);
  auto first = loop.start(bounded_step(job, 5s, silent_step()));
  auto second = loop.start(bounded_step(job, 5s, silent_step()));
  // Both steps must be asleep before the mark is set. The clock never moves in this test, so only
  // the mark can end them.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_FALSE(done(first));
  job.mark_closed();
  EXPECT_EQ(first.get(), fail(PreviewFailure::Unavailable));
  EXPECT_EQ(second.get(), fail(PreviewFailure::Unavailable));
}

TEST(PreviewJobRealTime, AStepLimitPassesOnTheSteadyClock) {
  Loop loop;
  auto [tx, rx] = job_channel();
  PreviewJobState job(std::move(rx));
  const auto start = clock::steady_now();
  auto step = loop.start(bounded_step(job, 200ms, silent_step()));
  EXPECT_EQ(step.get(), fail(PreviewFailure::TimedOut));
  // Only the lower bound is checked, since a busy machine may wake the step late.
  EXPECT_GE(clock::steady_now() - start, 200ms);
}

// ---- Reading the parser's replies ----------------------------------------------------------

namespace parser = ::marvek::link_preview::parser;

Bytes reply_frame(std::uint64_t id, const parser::PreviewParserReply& reply) {
  auto frame = ipc::framing::encode_frame(id, reply, SIZE_MAX);
  EXPECT_TRUE(frame);
  return *frame;
}

// A frame's length prefix, high byte first: 258 becomes 0, 0, 1, 2.
Bytes prefix(std::uint32_t n) {
  return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

// The worker's end: whatever the test writes, from a thread of its own, so that a frame larger
// than the pipe's buffer can be written while it is read. The write end stays open until the
// feed is dropped or closed.
class WorkerOutput {
 public:
  explicit WorkerOutput(asio::io_context& io) {
    auto pipe = make_pipe();
    EXPECT_TRUE(pipe);
    // release() gives up the descriptor, so the asio pipe becomes its only owner.
    reader_.emplace(io, pipe->read.release());
    write_ = std::move(pipe->write);
  }
  ~WorkerOutput() { close(); }
  void write(Bytes bytes) {
    // Waits for the previous write, so there is one writer at a time and the bytes arrive in call
    // order. This blocks while an earlier frame that overfills the pipe is still unread.
    join();
    writer_ = std::thread([this, b = std::move(bytes)] { (void)write_all(write_.get(), b); });
  }
  void close() {
    // The writer uses the descriptor, so it has to end before the descriptor is closed.
    join();
    write_.reset();
  }
  asio::readable_pipe& reader() { return *reader_; }

 private:
  void join() {
    if (writer_.joinable()) writer_.join();
  }
  std::optional<asio::readable_pipe> reader_;
  UniqueFd write_;
  std::thread writer_;
};

// Members are destroyed in reverse order, so the pipe goes before the loop whose io_context it
// uses, and the job before its clock. The job takes the receiver; the sender stays in
// channel.first for a test to drop.
struct ReplyFixture {
  runtime::ManualClock clock;
  Loop loop;
  std::pair<JobSender, JobReceiver> channel = job_channel();
  PreviewJobState job{std::move(channel.second), clock};
  WorkerOutput out{loop.io()};
  std::uint64_t reply_bytes = 0;

  std::future<Result<parser::PreviewParserReply, PreviewFailure>> read(std::uint64_t id) {
    // The counter is passed by reference and outlives the read, so successive reads of one fixture
    // share a budget.
    return loop.start(read_parser_reply(job, out.reader(), reply_bytes, id));
  }
};

TEST(ParserReplyRead, LengthsAndBudget) {
  {
    ReplyFixture f;
    const Bytes frame = reply_frame(4, parser::reply::Nothing{});
    f.out.write(frame);
    EXPECT_EQ(f.read(4).get(), parser::PreviewParserReply(parser::reply::Nothing{}));
    EXPECT_EQ(f.reply_bytes, frame.size());
  }
  {
    ReplyFixture f;
    f.out.write(prefix(0));
    EXPECT_EQ(f.read(2).get(), fail(PreviewFailure::OverBudget));
  }
  {
    // Refused on the prefix alone: no payload follows and none is waited for.
    ReplyFixture f;
    f.out.write(prefix(parser::kReplyPayloadLimit + 1));
    auto r = f.read(2);
    ASSERT_TRUE(done(r));
    EXPECT_EQ(r.get(), fail(PreviewFailure::OverBudget));
  }
  {
    // The attempt's budget counts every frame with its prefix.
    ReplyFixture f;
    const auto size = reply_frame(2, parser::reply::Nothing{}).size();
    // Leaves room for one frame and a single byte more, so the first read fits and the second does
    // not.
    f.reply_bytes = parser::kAttemptReplyBytes - size - 1;
    f.out.write(reply_frame(2, parser::reply::Nothing{}));
    EXPECT_EQ(f.read(2).get(), parser::PreviewParserReply(parser::reply::Nothing{}));
    f.out.write(reply_frame(3, parser::reply::Nothing{}));
    EXPECT_EQ(f.read(3).get(), fail(PreviewFailure::OverBudget));
  }
}

TEST(ParserReplyRead, AFrameOfTheWholeLimitIsRead) {
  ReplyFixture f;
  parser::reply::Card card;
  card.card.status = 200;
  Bytes frame = reply_frame(9, card);
  // The 4 is the frame's prefix, which the limit leaves out. With a limit of 1000 and 40 payload
  // bytes for an empty body, the body gets 960; if its encoded length then takes 2 bytes more, the
  // payload is 1002 and the next resize removes 2.
  card.card.body.resize(parser::kReplyPayloadLimit - (frame.size() - 4));
  frame = reply_frame(9, card);
  // The body's length prefix grew with it.
  card.card.body.resize(card.card.body.size() - (frame.size() - 4 - parser::kReplyPayloadLimit));
  frame = reply_frame(9, card);
  ASSERT_EQ(frame.size(), parser::kReplyPayloadLimit + 4);
  f.out.write(std::move(frame));
  auto r = f.read(9).get();
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<parser::reply::Card>(*r).card.body.size(), card.card.body.size());
}

TEST(ParserReplyRead, BadFramesAndSilentOrGoneWorkers) {
  {
    ReplyFixture f;
    // A well-formed frame, but it answers request 3 while 4 is expected.
    f.out.write(reply_frame(3, parser::reply::Nothing{}));
    EXPECT_EQ(f.read(4).get(), fail(PreviewFailure::BadReply));
  }
  {
    ReplyFixture f;
    Bytes frame = reply_frame(2, parser::reply::Nothing{});
    frame.push_back(0);
    // Raises the low byte of the length to cover the added byte, so the frame is read whole and it
    // is the decoding that fails.
    frame[3] += 1;
    f.out.write(std::move(frame));
    EXPECT_EQ(f.read(2).get(), fail(PreviewFailure::BadReply));
  }
  {
    ReplyFixture f;
    f.out.close();
    EXPECT_EQ(f.read(2).get(), fail(PreviewFailure::Unavailable));
  }
  {
    // A worker that sends half a length and then nothing.
    ReplyFixture f;
    f.out.write({0, 0});
    auto r = f.read(2);
    ASSERT_TRUE(f.clock.wait_for_sleepers(1));
    // Five seconds is the limit of one read; the job's 30 s are not used up, so the step limit is
    // what ends it.
    f.clock.advance(5s);
    EXPECT_EQ(r.get(), fail(PreviewFailure::TimedOut));
  }
  {
    ReplyFixture f;
    // Nothing is written and the clock stands still, so only the dropped sender can end this read.
    f.channel.first.reset();
    EXPECT_EQ(f.read(2).get(), fail(PreviewFailure::Unavailable));
  }
}

}  // namespace
}  // namespace marvek::session::link_preview
