// The frame reader on a real TLS stream from the scripted server: frames in order, a write going
// out while a frame is half read, the end of the stream, oversized headers and the real-time
// deadlines.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>

#include "connect_fixture.hpp"
#include "session/connection/frame_reader.hpp"

namespace marvek::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using session::ConnectionError;
using session::connection::FrameItem;

// The test thread drives io_ itself. After open(), the reader advances only while next(),
// write_frame() or a direct run_for() runs, so a test decides how far the reader gets between two
// steps.
class TlsFrames : public ConnectFixture {
 protected:
  void open(Script script) {
    ServerOptions options;
    // A test may call open() more than once. The new server is running before the assignment
    // destroys the previous one.
    server_ = [&] {
      std::string error;
      auto s = ScriptServer::start(options, {std::move(script)}, error);
      EXPECT_TRUE(s) << error;
      return s;
    }();
    auto& r = connect(target("127.0.0.1", server_->port(), server_->certificate().fingerprint()));
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    // Borrowed from the result that connect() hands out by reference; the reader and write_frame()
    // both work on this connection's stream.
    connection_ = &*r;
    auto [sender, receiver] = session::connection::make_channel<FrameItem>(
        io_.get_executor(), session::connection::kFrameChannelCapacity);
    frames_ = std::move(receiver);
    // Spawned detached, so the reader's frames and its final error are seen only through the
    // channel. It shares the stream's executor with write_frame().
    asio::co_spawn(
        connection_->stream->get_executor(),
        session::connection::read_control_frames(*connection_->stream, skipped_, std::move(sender)),
        asio::detached);
  }
  // Empty when patience runs out first, so callers test the optional before they look at the
  // FrameItem, which itself holds a frame or the error that ended the reader.
  std::optional<FrameItem> next(std::chrono::milliseconds patience = 15s) {
    std::optional<FrameItem> item;
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          item = co_await frames_.receive();
          done = true;
        },
        asio::detached);
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done && std::chrono::steady_clock::now() < give_up) {
      // An io_context that ran out of work stays stopped, and run_for() would then return at once
      // without this restart.
      io_.restart();
      io_.run_for(2ms);
    }
    return item;
  }
  // Writes one frame from the loop's side, on the stream's strand.
  void write_frame(std::uint16_t type, Bytes body) {
    bool done = false;
    asio::co_spawn(
        connection_->stream->get_executor(),
        [&]() -> asio::awaitable<void> {
          // The frame lives in the coroutine, so the buffer stays valid until the write has
          // completed.
          const Bytes frame = control_frame(type, body);
          // as_tuple turns a write error into a value. A failed write therefore still reaches the
          // line that sets done and ends the loop below.
          co_await asio::async_write(*connection_->stream, asio::buffer(frame),
                                     asio::as_tuple(asio::use_awaitable));
          done = true;
        },
        asio::detached);
    while (!done) {
      io_.restart();
      io_.run_for(2ms);
    }
  }

  std::unique_ptr<ScriptServer> server_;
  session::tls::TlsConnection* connection_ = nullptr;
  session::connection::SkippedPluginFrames skipped_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  session::connection::FrameReceiver frames_;
};

TEST_F(TlsFrames, FramesArriveInOrderAndAWriteGoesOutMidFrame) {
  // The stalled frame announces 100 body bytes and sends 4; these 96 complete it.
  Bytes tail(96, 0x55);
  open({step::SendFrame{5, Bytes{1, 2, 3}}, step::SendFrame{26, Bytes(6'000, 0)},
        step::StallMidFrame{7, 100, 4, 0ms},
        // The client writes while its reader waits inside the body of type 7.
        step::ExpectFrame{3, false, {}}, step::SendRaw{tail}, step::Close{}});
  auto first = next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->kind, 5);
  EXPECT_EQ((*first)->body.size(), 3U);
  // Gives the reader time to take the header and the first 4 bytes, so that the write below really
  // happens in the middle of a body.
  io_.restart();
  io_.run_for(50ms);
  write_frame(3, Bytes{9});
  auto second = next();
  ASSERT_TRUE(second && second->has_value()) << (second ? second->error().debug() : "none");
  // The 6,000-byte frame of type 26 lay between these two and was not delivered; the counter below
  // accounts for it.
  EXPECT_EQ((*second)->kind, 7);
  EXPECT_EQ((*second)->body.size(), 100U);
  EXPECT_EQ(skipped_->load(), 1U);
  auto end = next();
  ASSERT_TRUE(end && !end->has_value());
  EXPECT_EQ(end->error(), ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof")));
  const auto reports = server_->wait_for(1, 5s);
  ASSERT_EQ(reports.size(), 1U);
  // The streamed part is evaluated only on failure, so failures[0] is not read from an empty list.
  EXPECT_TRUE(reports[0].failures.empty()) << reports[0].failures[0];
}

TEST_F(TlsFrames, ACutStreamAndAnOversizedHeaderEndTheReader) {
  struct Case {
    Script script;
    ConnectionError error;
  };
  // The first case cuts the stream with 40 of 50 body bytes outstanding. In the second the server
  // stays connected for 5 s, so the error comes from the header and not from the end of the
  // stream.
  const Case cases[] = {
      {{step::StallMidFrame{11, 50, 10, 0ms}, step::Drop{}},
       ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"))},
      {{step::SendOversized{11}, step::Sleep{5s}},
       ConnectionError::protocol("oversized control frame")},
  };
  for (const auto& c : cases) {
    open(c.script);
    auto item = next();
    ASSERT_TRUE(item && !item->has_value());
    EXPECT_EQ(item->error(), c.error) << item->error().debug();
  }
}

TEST_F(TlsFrames, AStalledBodyTimesOutInRealTime) {
  // Sends 10 of 50 body bytes and then nothing for 20 s, which outlasts the deadline of about ten
  // seconds.
  open({step::StallMidFrame{11, 50, 10, 20s}});
  const auto started = std::chrono::steady_clock::now();
  auto item = next(20s);
  ASSERT_TRUE(item && !item->has_value());
  EXPECT_EQ(item->error(), ConnectionError::timeout("reading control frame"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9'900ms);
}

TEST_F(TlsFrames, ASilentServerTimesOutInRealTime) {
  open({step::Sleep{40s}});
  const auto started = std::chrono::steady_clock::now();
  auto item = next(40s);
  ASSERT_TRUE(item && !item->has_value());
  // No frame has begun here, so the longer wait for traffic applies, with a text of its own, and
  // not the limit for a started frame.
  EXPECT_EQ(item->error(), ConnectionError::timeout("waiting for server traffic"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 29'900ms);
}

}  // namespace
}  // namespace marvek::test
