/*
 * Drives the serving loop over real pipes with a stub in place of storage, so framing, reply
 * order, idle work and the ways a service ends are tested without a database. Most tests build the
 * input bytes up front, run the service to its end and then decode the replies it left in the
 * output pipe. The idle-work test also runs the service on its own thread, because it must send a
 * request after the steps have finished.
 */
#include "storage/service/serve.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/fd.hpp"

namespace marvek::storage::service {
namespace {

using namespace ipc::storage;
using Kind = ipc::WorkerFrameError::Kind;

// Replies in ways the tests can predict: the reply to an append carries the message's own time,
// which ties each reply to its request.
class Stub final : public HistoryService {
 public:
  Result<HistoryReply, StorageError> handle(const HistoryRequest& request) override {
    ++handled;
    if (const auto* append = std::get_if<request::Append>(&request)) {
      // An author of 512 bytes passes and 513 fails, which gives tests a request that fails while
      // the stream itself stays valid.
      if (append->message.author.size() > 512) return fail(StorageError::invalid_message());
      return HistoryReply(reply::Stored{append->message.observed_at_ms});
    }
    return HistoryReply(reply::Applied{true});
  }
  Result<bool, StorageError> idle_step() override {
    // Steps count from 1, so the default fail_at of 0 never matches. With idle_steps at 50, step
    // 49 returns true and step 50 returns false.
    const int step = ++steps;
    if (step == fail_at) return fail(StorageError::invalid_search());
    return step < idle_steps;
  }
  int handled = 0;
  // Atomic because the idle-work test polls it while the service thread increments it.
  std::atomic<int> steps = 0;
  int idle_steps = 1;  // the step that reports no more work
  int fail_at = 0;
};

Bytes request_frame(std::uint64_t id, HistoryRequest request) {
  return encode_request_frame(id, request).value();
}

Bytes append(std::uint64_t id, std::int64_t time, std::size_t author = 1) {
  return request_frame(id, request::Append{HistoryMessage{"s", "c", std::string(author, 'a'), time,
                                                          "", std::nullopt, std::nullopt}});
}

struct Outcome {
  Result<void, ipc::WorkerFrameError> result;
  std::vector<std::pair<std::uint64_t, HistoryReply>> replies;
};

using Serve = std::function<Result<void, ipc::WorkerFrameError>(int input_fd, int output_fd)>;

// Serves `input` (then its end) and decodes what came out.
Outcome serve_with(const Serve& run, const Bytes& input, bool close_output = false) {
  Pipe in = make_pipe().value(), out = make_pipe().value();
  // Writing on a separate thread lets the input exceed what the pipe holds, since the service
  // drains it meanwhile. The thread owns the write end and closes it after the last byte; without
  // that close the reader would wait for more input and the service would not end.
  std::thread writer([&, fd = std::move(in.write)]() mutable {
    (void)write_all(fd.get(), input);
    fd.reset();
  });
  // Closed before the service starts, so the very first reply already has no reader.
  if (close_output) out.read.reset();
  // The reader thread is never joined and may still be reading when the service returns: its
  // descriptor stays open for the rest of the test program, so that no later test's descriptor
  // can take its number.
  const int input_fd = in.read.release();
  // Replies are read only after the service returns, so together they must fit in the output
  // pipe's buffer; otherwise the service would block while writing.
  Outcome o{run(input_fd, out.write.get()), {}};
  writer.join();
  // With the last write end closed, the loop below meets the end of the pipe after the final reply
  // instead of blocking.
  out.write.reset();
  if (out.read) {
    for (;;) {
      auto payload = ipc::framing::read_frame(out.read.get(), kHistoryFrameLimit);
      if (!payload) break;
      auto reply = decode_reply_frame(*payload).value();
      o.replies.emplace_back(reply.request_id, std::move(reply.message));
    }
  }
  return o;
}

Outcome serve(Stub& stub, const Bytes& input, bool close_output = false) {
  return serve_with([&](int in, int out) { return serve_history(stub, in, out); }, input,
                    close_output);
}

TEST(HistoryService, RepliesLeaveInRequestOrderWithTheirIds) {
  Stub stub;
  Bytes input;
  // The ids include zero and one with the top bit set, and must come back unchanged.
  const std::uint64_t ids[] = {0, 5, std::uint64_t{1} << 63};
  for (int i = 0; i < 3; ++i) {
    const Bytes frame = append(ids[i], i + 10);
    input.insert(input.end(), frame.begin(), frame.end());
  }
  const Outcome o = serve(stub, input);
  ASSERT_TRUE(o.result) << o.result.error().debug();
  ASSERT_EQ(o.replies.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.replies[i].first, ids[i]);
    EXPECT_EQ(o.replies[i].second, HistoryReply(reply::Stored{i + 10}));
  }
  EXPECT_TRUE(serve(stub, {}).result);  // no request at all
}

TEST(HistoryService, AFailedRequestIsAnsweredAndTheNextServed) {
  Stub stub;
  Bytes input = append(1, 0, 513);
  const Bytes next = append(2, 7, 512);
  input.insert(input.end(), next.begin(), next.end());
  const Outcome o = serve(stub, input);
  ASSERT_TRUE(o.result);
  ASSERT_EQ(o.replies.size(), 2u);
  EXPECT_EQ(o.replies[0].second,
            HistoryReply(reply::Failed{"history message exceeds the storage limits"}));
  EXPECT_EQ(o.replies[1].second, HistoryReply(reply::Stored{7}));
}

// A history that could not be opened at the start is tried again by each request until it opens;
// from then on that one service answers, and opening is not tried again.
TEST(HistoryService, AHistoryThatFailedToOpenIsTriedAgainByEachRequestUntilItOpens) {
  Stub stub;
  int attempts = 0;
  const OpenHistory open = [&]() -> Result<std::unique_ptr<HistoryService>, std::string> {
    // Attempts 1 and 2 fail and attempt 3 opens. Requests 1 and 2 therefore get Failed, requests 3
    // and 4 get 30 and 40, and the stub handles two.
    if (++attempts < 3) return fail(std::string("database or disk is full"));
    // The serving function owns and destroys the service it is given, so this wrapper only refers
    // to the stub, whose count is read afterwards.
    struct Borrowed final : HistoryService {
      explicit Borrowed(Stub& s) : stub(s) {}
      Result<HistoryReply, StorageError> handle(const HistoryRequest& r) override {
        return stub.handle(r);
      }
      Result<bool, StorageError> idle_step() override { return false; }
      Stub& stub;
    };
    return std::make_unique<Borrowed>(stub);
  };
  Bytes input;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    const Bytes frame = append(id, static_cast<std::int64_t>(id) * 10);
    input.insert(input.end(), frame.begin(), frame.end());
  }
  const Outcome o =
      serve_with([&](int in, int out) { return serve_history_once_open(open, in, out); }, input);
  ASSERT_TRUE(o.result) << o.result.error().debug();
  ASSERT_EQ(o.replies.size(), 4u);
  EXPECT_EQ(o.replies[0].second, HistoryReply(reply::Failed{"database or disk is full"}));
  EXPECT_EQ(o.replies[1].second, HistoryReply(reply::Failed{"database or disk is full"}));
  EXPECT_EQ(o.replies[2].second, HistoryReply(reply::Stored{30}));
  EXPECT_EQ(o.replies[3].second, HistoryReply(reply::Stored{40}));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(stub.handled, 2);
}

TEST(HistoryService, ABrokenStreamEndsTheServiceAfterTheRequestsBeforeIt) {
  const Bytes good = append(1, 3);
  struct Case {
    const char* what;
    Bytes tail;
    Kind kind;
  };
  Bytes version3 = good;
  // Byte 4 follows the four-byte length prefix and holds the version.
  version3[4] = 3;
  Bytes trailing = good;
  // The length grows by one to cover the extra zero byte, so the frame is read whole and the fault
  // shows up only in decoding.
  trailing[3] += 1;
  trailing.push_back(0);
  // The first prefix, 0x00C00001, is 12,582,913 and has no payload behind it, so it must be
  // refused on the length alone. Two lone zero bytes must give an error, not a normal end, because
  // the input stops after a frame has begun. The fourth case announces nine payload bytes and
  // supplies two.
  const Case cases[] = {
      {"length 12,582,913", {0x00, 0xC0, 0x00, 0x01}, Kind::TooLarge},
      {"version 3", version3, Kind::Version},
      {"end inside a length prefix", {0x00, 0x00}, Kind::Io},
      {"end inside a payload", {0x00, 0x00, 0x00, 0x09, 2, 1}, Kind::Io},
      {"a trailing byte", trailing, Kind::TrailingBytes},
      {"variant 10", {0x00, 0x00, 0x00, 0x03, 2, 1, 10}, Kind::PayloadDecode},
  };
  for (const Case& c : cases) {
    Stub stub;
    Bytes input = good;
    input.insert(input.end(), c.tail.begin(), c.tail.end());
    const Outcome o = serve(stub, input);
    ASSERT_FALSE(o.result) << c.what;
    EXPECT_EQ(o.result.error().kind(), c.kind) << c.what << ": " << o.result.error().debug();
    // The good frame ahead of each bad tail is still answered, and the bad one never reaches the
    // stub.
    EXPECT_EQ(o.replies.size(), 1u) << c.what;
    EXPECT_EQ(stub.handled, 1) << c.what;
  }
}

TEST(HistoryService, IdleWorkRunsUntilItIsDoneOrFails) {
  Pipe in = make_pipe().value(), out = make_pipe().value();
  Stub stub;
  stub.idle_steps = 50;
  const int input_fd = in.read.release();  // left open: see serve()
  std::thread server([&] { EXPECT_TRUE(serve_history(stub, input_fd, out.write.get())); });
  // With no request waiting the steps run on their own, and stop at the one that reports the
  // end of the work.
  while (stub.steps < 50) std::this_thread::yield();
  const Bytes frame = append(1, 1);
  ASSERT_TRUE(write_all(in.write.get(), frame));
  auto reply = ipc::framing::read_frame(out.read.get(), kHistoryFrameLimit);
  ASSERT_TRUE(reply);
  // Still 50 after a request was served: once a step reports no more work, a later request does
  // not start the idle work again.
  EXPECT_EQ(stub.steps, 50);
  in.write.reset();
  server.join();

  Stub failing;
  // Set far above fail_at, so that the failure, not the end of the work, is what stops the steps.
  failing.idle_steps = 1000;
  failing.fail_at = 3;
  const Outcome o = serve(failing, append(4, 4));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.replies.size(), 1u);
  // Only an upper bound, because the request and the end of input may arrive before three steps
  // have run.
  EXPECT_LE(failing.steps, 3);
}

// With SIGPIPE ignored, writing to a pipe that has no reader returns an error; by default the
// signal would end the whole test program.
TEST(HistoryService, AClosedOutputEndsTheServiceWithAnIoError) {
  ::signal(SIGPIPE, SIG_IGN);
  Stub stub;
  const Outcome o = serve(stub, append(1, 1), /*close_output=*/true);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().kind(), Kind::Io);
}

}  // namespace
}  // namespace marvek::storage::service
