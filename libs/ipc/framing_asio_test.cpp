/*
 * Runs the coroutine frame reader and writer over operating system pipes and checks the frames,
 * the leftover bytes and the errors they give. On the reading side a thread writes prepared bytes
 * in small pieces, while each read call drives the io_context until its coroutine has finished, so
 * a test can call it like a plain function. Successive reads share one pipe, so they see the
 * stream where the last one left it.
 */
#include "ipc/framing_asio.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <optional>
#include <thread>

#include "base/fd.hpp"

namespace marvek::ipc::framing {
namespace {

namespace asio = boost::asio;

// The announced length is independent of the payload's real size, so a test can promise 10 bytes
// and send 3. The prefix is big-endian: 1001 becomes 00 00 03 E9.
Bytes with_prefix(std::uint32_t n, const Bytes& payload) {
  Bytes out = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The read end of a real pipe, fed by a thread in small fragments and then closed.
class AsioPipeFeed {
 public:
  AsioPipeFeed(Bytes bytes, std::size_t fragment) {
    auto pipe = make_pipe();
    EXPECT_TRUE(pipe);
    // release() gives up the descriptor because the asio pipe now owns it and closes it; two
    // owners would close it twice.
    reader_.emplace(io_, pipe->read.release());
    writer_ = std::thread([fd = std::move(pipe->write), bytes = std::move(bytes), fragment] {
      for (std::size_t at = 0; at < bytes.size(); at += fragment) {
        (void)write_all(fd.get(),
                        ByteView(bytes).subspan(at, std::min(fragment, bytes.size() - at)));
      }
    });
  }
  // Destroying a joinable std::thread ends the process, hence the join. The read end is still open
  // at this point, so unread bytes must fit the pipe's buffer or the writer would never finish.
  ~AsioPipeFeed() { join(); }
  void join() {
    if (writer_.joinable()) writer_.join();
  }

  Result<Bytes, WorkerFrameError> read(std::size_t limit) {
    std::optional<Result<Bytes, WorkerFrameError>> out;
    asio::co_spawn(io_, async_read_frame(*reader_, limit),
                   [&](std::exception_ptr e, Result<Bytes, WorkerFrameError> r) {
                     EXPECT_FALSE(e);
                     out = std::move(r);
                   });
    // A finished run() leaves the context stopped, and without restart() the second read on the
    // same feed would return before its coroutine ran.
    io_.restart();
    io_.run();
    return std::move(out).value();
  }
  asio::readable_pipe& reader() { return *reader_; }

 private:
  asio::io_context io_;
  // Built in the constructor body once the pipe exists, hence the optional. It is declared after
  // io_ so that it is destroyed before the context it uses.
  std::optional<asio::readable_pipe> reader_;
  std::thread writer_;
};

TEST(AsyncReadFrame, ReadsFramesUpToTheLimitThenACleanEnd) {
  Bytes stream = with_prefix(1000, Bytes(1000, 0x5A));
  const Bytes empty = with_prefix(0, {});
  stream.insert(stream.end(), empty.begin(), empty.end());
  AsioPipeFeed feed(stream, 7);
  auto first = feed.read(1000);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(*first, Bytes(1000, 0x5A));
  // A zero length skips the payload read and still counts as a frame, so the result is an empty
  // value and not an error.
  auto second = feed.read(1000);
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_TRUE(second->empty());
  auto end = feed.read(1000);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().io_error().kind(), IoErrorKind::UnexpectedEnd);
  EXPECT_EQ(end.error().message(), "unexpected end of file");
}

TEST(AsyncReadFrame, OverTheLimitConsumesOnlyThePrefix) {
  AsioPipeFeed feed(with_prefix(1001, {0x11, 0x22}), 1);
  auto got = feed.read(1000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), WorkerFrameError::Kind::TooLarge);
  feed.join();
  std::uint8_t next[3] = {};
  boost::system::error_code ec;
  // Asking for 3 bytes when 2 were left makes the read run on to the end of the stream, which
  // shows that nothing else follows them.
  const std::size_t n = asio::read(feed.reader(), asio::buffer(next), ec);
  EXPECT_EQ(ec, asio::error::eof);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(next[0], 0x11);
  EXPECT_EQ(next[1], 0x22);
}

TEST(AsyncReadFrame, EndsInsideThePrefixOrThePayload) {
  struct Case {
    Bytes stream;
    std::string message;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x01}, "unexpected end of file"},
      {with_prefix(10, {1, 2, 3}), "early eof"},
  };
  for (const auto& c : cases) {
    AsioPipeFeed feed(c.stream, 1);
    auto got = feed.read(100);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().kind(), WorkerFrameError::Kind::Io);
    EXPECT_EQ(got.error().io_error().kind(), IoErrorKind::UnexpectedEnd);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(AsyncWriteFrame, WritesAFrameThatTheBlockingReaderReads) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  asio::io_context io;
  asio::writable_pipe to_worker(io, pipe->write.release());
  auto frame = encode_frame(42, std::string("hello"), limits::kCallAudio);
  ASSERT_TRUE(frame);
  std::optional<Result<void, IoError>> written;
  // The coroutine gets a view of the frame, so frame has to outlive io.run(). Nothing reads the
  // pipe until then, so the frame must also fit its buffer.
  asio::co_spawn(io, async_write_frame(to_worker, *frame),
                 [&](std::exception_ptr, Result<void, IoError> r) { written = r; });
  io.run();
  ASSERT_TRUE(written && *written);
  auto payload = read_frame(pipe->read.get(), limits::kCallAudio);
  ASSERT_TRUE(payload);
  auto decoded = decode_frame<std::string>(*payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->request_id, 42u);
  EXPECT_EQ(decoded->message, "hello");
}

}  // namespace
}  // namespace marvek::ipc::framing
