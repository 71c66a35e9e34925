#include "crypto-worker/main/main.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fd.hpp"

namespace marvek::crypto_worker::main {
namespace {

namespace c = marvek::ipc::records::crypto;
using marvek::ipc::WorkerFrameError;
using marvek::ipc::framing::CodecFailure;

std::optional<std::string> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "marvek-crypto-worker");
  return parse_command_line(args);
}

TEST(CommandLine, OnlyDataWithADirectoryIsAccepted) {
  EXPECT_EQ(parse({}), std::nullopt);
  EXPECT_EQ(parse({"--data"}), std::nullopt);
  EXPECT_EQ(parse({"--data=/d"}), std::nullopt);
  EXPECT_EQ(parse({"--data", "/d", "more"}), std::nullopt);
  EXPECT_EQ(parse({"-d", "/d"}), std::nullopt);
  EXPECT_EQ(parse({"--help"}), std::nullopt);
  EXPECT_EQ(parse({"--data", "/d", "--data"}), std::nullopt);  // the last one gave no DIR
  EXPECT_EQ(parse({"--data", "/d"}), "/d");
  EXPECT_EQ(parse({"--data", "/a", "--data", "/b"}), "/b");
  EXPECT_EQ(parse({"--data", "--data"}), "--data");  // DIR is taken unchecked
  EXPECT_EQ(parse({"--data", "/d\xff"}), "/d\xff");
  EXPECT_EQ(parse({"--dat\xff", "/d"}), std::nullopt);
}

TEST(RequestFrame, HeaderAndTrailerFailuresInOrder) {
  struct Case {
    Bytes payload;
    WorkerFrameError error;
  };
  const std::vector<Case> cases = {
      {{}, WorkerFrameError::payload_decode(CodecFailure::UnexpectedEnd)},
      {{0x80}, WorkerFrameError::payload_decode(CodecFailure::UnexpectedEnd)},
      {{0x82, 0x80, 0x04}, WorkerFrameError::payload_decode(CodecFailure::BadVarint)},
      {{1, 1, 1}, WorkerFrameError::version(1)},
      {{3}, WorkerFrameError::version(3)},  // before anything else is read
      {{2, 1, 40}, WorkerFrameError::payload_decode(CodecFailure::Custom)},
      {{2, 1, 1, 0}, WorkerFrameError::trailing_bytes()},
      {{2}, WorkerFrameError::payload_decode(CodecFailure::UnexpectedEnd)},
  };
  for (const auto& c : cases) {
    auto r = decode_request_frame(c.payload);
    ASSERT_FALSE(r) << c.error.debug();
    EXPECT_EQ(r.error(), c.error) << r.error().debug();
  }
  EXPECT_EQ(decode_request_frame(Bytes{}).error().message(),
            "Hit the end of buffer, expected more data");
  auto ok =
      decode_request_frame(Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->request_id, UINT64_MAX);
  EXPECT_TRUE(std::holds_alternative<c::request::IdentityStatus>(ok->message));
}

Bytes drain(int fd) {
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    auto n = read_some(fd, buf);
    if (!n || *n == 0) return out;
    out.insert(out.end(), buf, buf + *n);
  }
}

TEST(ReplyFrame, WrittenWholeOrNotAtAll) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(write_reply_frame(pipe->write.get(), c::reply::Done{}, 0));
  // A payload of 12,582,913 bytes: version, id, kind 12, a 4-byte length and the text.
  const std::string text(12'582'913 - 7, 'x');
  auto big = write_reply_frame(pipe->write.get(), c::error_reply(text), 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), WorkerFrameError::too_large());
  EXPECT_EQ(big.error().message(), "worker frame exceeds its size limit");
  pipe->write.reset();
  EXPECT_EQ(drain(pipe->read.get()), (Bytes{0, 0, 0, 3, 2, 0, 11}));
}

TEST(ReplyFrame, AClosedReaderIsAnOrdinaryError) {
  ::signal(SIGPIPE, SIG_IGN);
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  pipe->read.reset();
  auto w = write_reply_frame(pipe->write.get(), c::reply::Done{}, 1);
  ASSERT_FALSE(w);
  EXPECT_EQ(frame_text(w.error()), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace marvek::crypto_worker::main
