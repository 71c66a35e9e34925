/*
 * Exercises the worker's outer layer piece by piece: command line, request decoding, reply
 * writing, buffered input, scrubbing of secrets and the guard around the program body. Cases that
 * involve descriptors run on real pipes, where a test fills one end, closes it and then looks at
 * what the other end gives. Failures are compared as error values and, in several places, also by
 * their exact text, so a changed wording breaks these tests too.
 */
#include "crypto-worker/main/main.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>

#include "base/fd.hpp"
#include "crypto-worker/main/scrub.hpp"

namespace marvek::crypto_worker::main {
namespace {

namespace c = marvek::ipc::records::crypto;
using marvek::ipc::WorkerFrameError;
using marvek::ipc::framing::CodecFailure;

// Puts a program name in front, so the cases list only what follows it; `parse({})` is thus an
// argv of one element, not an empty one.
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
  // 0xff never occurs in valid UTF-8: as part of DIR it comes back untouched, while in the option
  // name it merely makes the name unknown.
  EXPECT_EQ(parse({"--data", "/d\xff"}), "/d\xff");
  EXPECT_EQ(parse({"--dat\xff", "/d"}), std::nullopt);
}

TEST(RequestFrame, HeaderAndTrailerFailuresInOrder) {
  struct Case {
    Bytes payload;
    WorkerFrameError error;
  };
  // The third payload is the varint 2 + 0 * 128 + 4 * 16384 = 65538, which cut to 16 bits would
  // pass for version 2. `{2}` and `{3}` are equally short, but only the accepted version gets as
  // far as the missing request id. `{2, 1, 1, 0}` is a whole request with one byte left over.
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
  // The id is a ten-byte varint: nine bytes of 0xFF give the low 63 bits and the 0x01 gives bit
  // 63. The final 1 is the request kind.
  auto ok =
      decode_request_frame(Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->request_id, UINT64_MAX);
  EXPECT_TRUE(std::holds_alternative<c::request::IdentityStatus>(ok->message));
}

// Collects bytes until the end of input or a read error. A pipe reports its end only when no write
// end is open, so callers close theirs before draining.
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
  // One byte above the cap of 12 MiB, which is 12,582,912.
  auto big = write_reply_frame(pipe->write.get(), c::error_reply(text), 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), WorkerFrameError::too_large());
  EXPECT_EQ(big.error().message(), "worker frame exceeds its size limit");
  pipe->write.reset();
  // Only the first reply is in the pipe: the length 3 as four big-endian bytes, then version 2, id
  // 0 and kind 11. Nothing of the refused frame follows it, not even a length.
  EXPECT_EQ(drain(pipe->read.get()), (Bytes{0, 0, 0, 3, 2, 0, 11}));
}

TEST(ReplyFrame, AClosedReaderIsAnOrdinaryError) {
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE has to be ignored by now: its default action would end the test process at the write,
  // whereas an ignored one lets the write fail with EPIPE.
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  pipe->read.reset();
  auto w = write_reply_frame(pipe->write.get(), c::reply::Done{}, 1);
  ASSERT_FALSE(w);
  EXPECT_EQ(frame_text(w.error()), "Broken pipe (os error 32)");
}

TEST(ReplyFrame, TheEncodedFrameIsZeroedWhetherOrNotItWasWritten) {
  for (const bool works : {true, false}) {
    Bytes frame = {0, 0, 0, 3, 2, 7, 9};
    const Bytes original = frame;
    Bytes seen;
    // The writer keeps its own copy, because `frame` holds zeros by the time the assertions run.
    auto w = write_and_wipe_frame(frame, [&](ByteView bytes) -> Result<void, IoError> {
      seen.assign(bytes.begin(), bytes.end());
      if (!works) return fail(IoError::from_errno(EPIPE));
      return {};
    });
    EXPECT_EQ(seen, original) << works;
    EXPECT_EQ(bool(w), works);
    if (!works) {
      EXPECT_EQ(frame_text(w.error()), "Broken pipe (os error 32)");
    }
    // The size is checked first because `all_of` holds for an empty range, so a frame that was
    // just cleared would pass the zero check.
    ASSERT_GE(frame.size(), original.size()) << works;
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](auto b) { return b == 0; })) << works;
  }
}

TEST(PipeInput, WhatItTookIsWipedFromItsBuffer) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd read_end(fds[0]);
  {
    // The inner scope closes the write end, so that the last read below meets the end of input
    // instead of waiting for more.
    const UniqueFd write_end(fds[1]);
    // Two frames of 7 and 6 bytes. The reads of 9 and 4 bytes split them inside the second length,
    // so wiping can't depend on frame boundaries.
    const Bytes frames = {0, 0, 0, 3, 's', 'e', 'c', 0, 0, 0, 2, 'x', 'y'};
    ASSERT_EQ(::write(write_end.get(), frames.data(), frames.size()),
              static_cast<ssize_t>(frames.size()));
  }
  PipeInput input(read_end.get());
  const auto zero = [](std::span<const std::uint8_t> b) {
    return std::all_of(b.begin(), b.end(), [](auto v) { return v == 0; });
  };
  std::uint8_t part[9];
  ASSERT_TRUE(input.read_exact(std::span<std::uint8_t>(part, 9), true).value());
  EXPECT_FALSE(zero(input.buffer()));  // the second frame is still to be taken
  ASSERT_TRUE(input.read_exact(std::span<std::uint8_t>(part, 4), true).value());
  EXPECT_EQ(part[3], 'y');
  EXPECT_TRUE(zero(input.buffer()));
  // End of input before the first byte is a plain `false` here, not an error, because `allow_end`
  // is set.
  EXPECT_FALSE(input.read_exact(std::span<std::uint8_t>(part, 1), true).value());
}

TEST(Secrets, TheScrubEmptiesExactlyTheSecretFields) {
  const std::string link(200, 'k');  // a call link: long enough to live on the heap
  c::CryptoRequest open =
      c::request::Call{4, c::call_action::OpenLink{link, "calls.example", true}};
  scrub_secrets(open);
  const auto& opened = std::get<c::call_action::OpenLink>(std::get<c::request::Call>(open).action);
  EXPECT_TRUE(opened.link.empty());
  EXPECT_EQ(opened.host, "calls.example");

  c::CryptoRequest join = c::request::LinkJoin{"12-3456-7890", Bytes{1, 2}, "Laptop"};
  scrub_secrets(join);
  // Comparing the whole record shows both that the code is gone and that the other two fields kept
  // their values.
  EXPECT_EQ(std::get<c::request::LinkJoin>(join),
            (c::request::LinkJoin{"", Bytes{1, 2}, "Laptop"}));

  c::CryptoReply recovery = c::reply::RecoveryKey{std::string(80, 'r')};
  scrub_secrets(recovery);
  EXPECT_TRUE(std::get<c::reply::RecoveryKey>(recovery).key.empty());

  c::CryptoReply code = c::reply::LinkCode{"12-3456-7890", Bytes{5}};
  scrub_secrets(code);
  EXPECT_EQ(std::get<c::reply::LinkCode>(code), (c::reply::LinkCode{"", Bytes{5}}));

  c::call_result::Admission admission;
  // Each array gets its own non-zero fill, so a wiped one can be told from one left alone.
  admission.proof.fill(3);
  admission.create = c::call_result::CreateProof{};
  admission.create->first.fill(0xaa);
  admission.create->second.fill(0xbb);
  c::CryptoReply admitted = c::reply::CallReply{4, admission};
  scrub_secrets(admitted);
  const auto& scrubbed =
      std::get<c::call_result::Admission>(std::get<c::reply::CallReply>(admitted).result);
  // Fixed-size arrays can't become empty as the strings do; scrubbed means equal to an all-zero
  // value.
  EXPECT_EQ(scrubbed.create->first, c::Bytes32{});
  EXPECT_EQ(scrubbed.create->second, c::Bytes32{});
  EXPECT_EQ(scrubbed.proof, admission.proof);  // sent to the server anyway

  // Requests and replies without secrets pass unchanged.
  c::CryptoRequest name = c::request::CreateIdentity{"Desk"};
  scrub_secrets(name);
  EXPECT_EQ(name, c::CryptoRequest(c::request::CreateIdentity{"Desk"}));
  c::CryptoReply error = c::error_reply("no");
  scrub_secrets(error);
  EXPECT_EQ(error, c::error_reply("no"));
}

TEST(FatalErrors, AnExceptionEndsAsTheFatalLineInsteadOfAnAbort) {
  struct Case {
    std::function<int()> body;
    int status;
    std::string line;
  };
  // The last case returns normally and must leave `err` without a single byte.
  const Case cases[] = {
      {[]() -> int { throw std::bad_alloc(); }, 1, "marvek-crypto-worker: out of memory\n"},
      {[]() -> int { throw std::runtime_error("broken"); }, 1, "marvek-crypto-worker: broken\n"},
      {[] { return 0; }, 0, ""},
  };
  for (const auto& test : cases) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe);
    EXPECT_EQ(run_guarded(pipe->write.get(), test.body), test.status);
    // Without this the drain below would wait forever, as the test itself would still hold a write
    // end.
    pipe->write.reset();
    const Bytes written = drain(pipe->read.get());
    EXPECT_EQ(std::string(written.begin(), written.end()), test.line);
  }
}

}  // namespace
}  // namespace marvek::crypto_worker::main
