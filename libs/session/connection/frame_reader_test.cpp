/*
 * Runs read_control_frames on one end of a local socket pair and checks the items it puts into its
 * channel against what a writer thread sent to the other end. The harness owns the io_context, and
 * nothing on it moves except while the test thread is inside run_until, receive or a direct
 * run_for call. A test therefore calls start, then write, and then drives the context until the
 * bytes left in the socket, the items received or the finished flag show the state it wants.
 * Timeouts are tested on a manual clock, while the harness's own patience is measured in real
 * time.
 */
#include "session/connection/frame_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "support/script_server.hpp"

namespace marvek::session::connection {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Socket = asio::local::stream_protocol::socket;

Bytes frame(std::uint16_t type, std::size_t length) {
  return test::control_frame(type, Bytes(length, 0xA5));
}
// Builds a header that announces a body without supplying one. The length goes big-endian into
// bytes 2 to 5, after the two type bytes: 8'388'608 becomes 00 80 00 00.
Bytes header(std::uint16_t type, std::uint32_t length) {
  Bytes h = test::control_frame(type, {});
  for (int i = 0; i < 4; ++i) h[2 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  return h;
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The reader's last item whenever the stream ends, even if it ends exactly between two frames.
const ConnectionError kEarlyEof =
    ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"));

// One reader on one end of a socket pair; the test writes the other end from a thread.
class Harness {
 public:
  explicit Harness(runtime::Clock& clock = runtime::steady_clock())
      : clock_(clock), reader_end_(io_), writer_end_(io_) {
    asio::local::connect_pair(reader_end_, writer_end_);
  }
  // The thread uses writer_end_, so it must end before the sockets are destroyed. Destroying a
  // joinable std::thread would also terminate the process.
  ~Harness() {
    if (writer_.joinable()) writer_.join();
  }

  void start(std::size_t capacity = kFrameChannelCapacity) {
    auto [sender, receiver] = make_channel<FrameItem>(io_.get_executor(), capacity);
    receiver_ = std::move(receiver);
    asio::co_spawn(io_, read_control_frames(reader_end_, skipped_, std::move(sender), clock_),
                   [this](std::exception_ptr e) {
                     // A fatal assertion only leaves this handler, so after an exception
                     // reader_done_ stays false and the tests that wait for it fail as well.
                     ASSERT_FALSE(e);
                     reader_done_ = true;
                   });
  }
  void write(Bytes bytes, bool close_after) {
    // Assigning to a thread that is still joinable would terminate the process, so an earlier
    // write has to finish first.
    if (writer_.joinable()) writer_.join();
    // The write blocks once the socket buffer is full. On the test thread, the largest body would
    // wait forever for a reader that only that same thread can run.
    writer_ = std::thread([this, bytes = std::move(bytes), close_after] {
      boost::system::error_code ec;
      asio::write(writer_end_, asio::buffer(bytes), ec);
      // Shutting down only the sending side gives the reader an end of stream after the last byte,
      // while the socket itself stays open.
      if (close_after) writer_end_.shutdown(Socket::shutdown_send, ec);
    });
  }
  // Items until the channel ends or `limit` arrived, waiting at most `patience`.
  std::vector<FrameItem> receive(std::size_t limit = 1'000,
                                 std::chrono::milliseconds patience = 10s) {
    std::vector<FrameItem> items;
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          while (items.size() < limit) {
            auto item = co_await receiver_.receive();
            // An empty result means the channel has ended. A reader error is an ordinary item, so
            // it is collected and counts towards the limit.
            if (!item) break;
            items.push_back(std::move(*item));
          }
          done = true;
        },
        asio::detached);
    run_until([&] { return done; }, patience);
    return items;
  }
  template <class Pred>
  void run_until(Pred pred, std::chrono::milliseconds patience = 5s) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!pred() && std::chrono::steady_clock::now() < give_up) {
      // An io_context that ran out of work stays stopped, and run_for would then return at once
      // without running handlers added since. The short slice lets the predicate be checked again
      // about every millisecond.
      io_.restart();
      io_.run_for(1ms);
    }
  }

  // Held by reference, so a clock passed in must be declared before the harness and outlive it.
  runtime::Clock& clock_;
  asio::io_context io_;
  Socket reader_end_;
  Socket writer_end_;
  std::thread writer_;
  SkippedPluginFrames skipped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  FrameReceiver receiver_;
  bool reader_done_ = false;
};

struct Expected {
  std::uint16_t kind;
  std::size_t size;
};

TEST(FrameReader, LimitsDrainsAndEarlyEnds) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Expected> frames;
    // Dereferenced for each row without a check, so every row has to name its final error.
    std::optional<ConnectionError> error;
    std::uint64_t skipped = 0;
    // Bytes that must still lie in the socket when the reader has finished. A nonzero value also
    // keeps the writer from closing its side.
    std::size_t left_unread = 0;
  };
  // The rows sit on both sides of each limit: a body of 8'388'607 bytes passes and one more is
  // refused; type 26 passes with 4'951 bytes and is discarded and counted from 4'952. In the
  // oversized row the 6 unread bytes are the complete empty frame behind the refused header, which
  // shows that the reader took nothing after that header.
  const std::vector<Case> cases = {
      {"empty body", frame(5, 0), {{5, 0}}, kEarlyEof},
      {"largest body", frame(7, 8'388'607), {{7, 8'388'607}}, kEarlyEof},
      {"oversized body is refused before it is read",
       join({header(7, 8'388'608), frame(5, 0)}),
       {},
       ConnectionError::protocol("oversized control frame"),
       0,
       6},
      {"plug-in data below the drain length", frame(26, 4'951), {{26, 4'951}}, kEarlyEof},
      {"plug-in data drained, next frame read",
       join({frame(26, 4'952), frame(3, 2)}),
       {{3, 2}},
       kEarlyEof,
       1},
      {"large plug-in data in many chunks",
       join({frame(26, 20'000), frame(26, 5'000)}),
       {},
       kEarlyEof,
       2},
      {"types nobody knows pass through",
       join({frame(27, 1), frame(0x4EFF, 0)}),
       {{27, 1}, {0x4EFF, 0}},
       kEarlyEof},
      {"stream ends inside a header", Bytes{0, 5, 0}, {}, kEarlyEof},
      {"stream ends inside a body", join({header(11, 10), Bytes(4, 1)}), {}, kEarlyEof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.start();
    // An oversized header must be refused without waiting for a body that never comes.
    h.write(c.input, c.left_unread == 0);
    auto items = h.receive();
    // The extra item is the error that ends every run.
    ASSERT_EQ(items.size(), c.frames.size() + 1);
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      ASSERT_TRUE(items[i].has_value()) << items[i].error().debug();
      EXPECT_EQ(items[i]->kind, c.frames[i].kind);
      EXPECT_EQ(items[i]->body.size(), c.frames[i].size);
    }
    ASSERT_FALSE(items.back().has_value());
    EXPECT_EQ(items.back().error(), *c.error) << items.back().error().debug();
    EXPECT_EQ(h.skipped_->load(), c.skipped);
    h.run_until([&] { return h.reader_done_; });
    EXPECT_TRUE(h.reader_done_) << "no item after an error";
    // All input must have been written before the unread bytes are counted, or the count could
    // come out too low.
    if (h.writer_.joinable()) h.writer_.join();
    EXPECT_EQ(h.reader_end_.available(), c.left_unread);
  }
}

// Forty empty frames of 6 bytes make 240 bytes. With 32 queued and one held by the reader, 7
// frames or 42 bytes stay in the socket. Taking one item lets the held frame in and one more be
// read, which leaves 36.
TEST(FrameReader, StopsReadingWhileThirtyTwoItemsWaitAndResumes) {
  Harness h;
  h.start();
  Bytes input;
  for (int i = 0; i < 40; ++i) input = join({input, frame(3, 0)});
  h.write(input, false);
  // With every byte already in the socket, a count of 42 can only come from the reader's progress,
  // not from a writer that is still busy.
  h.writer_.join();
  // 32 items queued and one more read, waiting for room.
  h.run_until([&] { return h.reader_end_.available() == 7 * 6; });
  EXPECT_EQ(h.reader_end_.available(), 7U * 6);
  auto first = h.receive(1);
  ASSERT_EQ(first.size(), 1U);
  h.run_until([&] { return h.reader_end_.available() == 6 * 6; });
  EXPECT_EQ(h.reader_end_.available(), 6U * 6);
}

// With room for one item, the first frame is queued, the second waits for room and the third stays
// in the socket as 6 bytes. Closing the receiver at that point must end the waiting send, and the
// reader has to return without an exception.
TEST(FrameReader, EndsSilentlyWhenTheReceiverIsGone) {
  Harness h;
  h.start(1);
  h.write(join({frame(3, 0), frame(3, 0), frame(3, 0)}), false);
  h.run_until([&] { return h.reader_end_.available() == 6; });
  h.receiver_.close();
  h.run_until([&] { return h.reader_done_; });
  EXPECT_TRUE(h.reader_done_);
}

TEST(FrameReader, DeadlinesOnAManualClock) {
  struct Case {
    const char* name;
    Bytes input;
    std::chrono::seconds quiet;  // still waiting just before this
    const char* what;
  };
  // Waiting for a header may take 30 seconds, but once a header has arrived the rest has 10,
  // whether the body is kept or discarded. The drain row announces 10'000 bytes to get above the
  // discard limit and sends half of them.
  const Case cases[] = {
      {"no header", {}, 30s, "waiting for server traffic"},
      {"stalled body", join({header(11, 10), Bytes(2, 0)}), 10s, "reading control frame"},
      {"stalled drain", join({header(26, 10'000), Bytes(5'000, 0)}), 10s, "reading control frame"},
      {"a frame restarts the header wait", frame(3, 0), 30s, "waiting for server traffic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    Harness h(clock);
    h.start();
    h.write(c.input, false);
    h.writer_.join();
    // Only the row with a complete empty frame is exactly 6 bytes long; the others have 0, 12 and
    // 5'006.
    const std::size_t frames = c.input.size() == 6 ? 1 : 0;
    h.run_until([&] { return h.reader_end_.available() == 0; });
    h.io_.restart();
    h.io_.run_for(20ms);
    // The clock may move only once the reader sleeps on it. A deadline set after the advance would
    // count from the later time and not fire when expected.
    h.run_until([&] { return clock.sleepers() == 1; });
    ASSERT_EQ(clock.sleepers(), 1U);
    clock.advance(c.quiet - 1ms);
    h.io_.restart();
    h.io_.run_for(20ms);
    EXPECT_EQ(h.receive(frames, 200ms).size(), frames) << "nothing times out early";
    // This completes the deadline exactly: 29'999 ms plus 1 ms for the header wait.
    clock.advance(1ms);
    auto items = h.receive(1, 2s);
    ASSERT_EQ(items.size(), 1U);
    ASSERT_FALSE(items[0].has_value());
    EXPECT_EQ(items[0].error(), ConnectionError::timeout(c.what));
  }
}

}  // namespace
}  // namespace marvek::session::connection
