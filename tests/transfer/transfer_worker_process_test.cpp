// The transfer worker's process rules, run as a plain child with pipes: the command line, the
// first request, the start-up failures and their exit statuses. None of these reaches a network.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "build_paths.hpp"
#include "ipc/transfer/transfer_protocol.hpp"
#include "support/temp_dir.hpp"

namespace marvek {
namespace {

namespace transfer = ipc::transfer;
namespace event = ipc::transfer::event;
namespace request = ipc::transfer::request;

// The same string is the path given to posix_spawn and argv[0]. posix_spawn does no PATH search,
// so the worker built with these tests is the one that runs.
const std::string kWorker = std::string(MARVEK_BIN_DIR) + "/marvek-transfer-worker";

// What one run of the worker left behind. `out` holds the raw frames for events_of to split, and
// `status` stays -1 until run_worker has reaped the child.
struct Outcome {
  int status = -1;
  Bytes out;
  std::string err;
};

// End of file and a read error both end the loop, and what was read before is returned either way.
// On a pipe the end comes once the last write end is closed, so run_worker must drop its own
// copies first.
Bytes read_all(int fd) {
  Bytes out;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Runs the worker to its end and collects all it wrote. Input, stderr and stdout are served at the
// same time, the first two on threads of their own, so that a full pipe in one direction cannot
// block the child while the test waits on another.
Outcome run_worker(std::vector<std::string> args, Bytes input) {
  auto in = make_pipe().value();
  auto out = make_pipe().value();
  auto err = make_pipe().value();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  // `raw` points into the strings of `argv`, so `argv` has to be complete before the first pointer
  // is taken: a later insertion could move the strings.
  std::vector<std::string> argv = {kWorker};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // The child gets an empty environment, so no variable of the test run can change what it does.
  char* env[] = {nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, kWorker.c_str(), &actions, nullptr, raw.data(), env), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its copies of the child's ends. With a write end still open here, read_all
  // would wait for ever; with the read end of stdin open, a write to a worker that has exited
  // would fill the pipe and block instead of failing.
  in.read = UniqueFd();
  out.write = UniqueFd();
  err.write = UniqueFd();
  // The thread owns the write end and closes it when it is done, which is how the worker sees the
  // end of its input, also when `input` is empty. The result is ignored because a worker that
  // refuses its command line may exit without reading.
  std::thread writer([fd = std::move(in.write), input = std::move(input)]() mutable {
    (void)write_all(fd.get(), input);
  });
  Outcome o;
  std::thread err_reader([&] {
    const Bytes e = read_all(err.read.get());
    o.err.assign(e.begin(), e.end());
  });
  o.out = read_all(out.read.get());
  err_reader.join();
  // Reaped after both outputs have ended: a wait before the reads could hang on a child that is
  // blocked on a full pipe.
  int status = 0;
  ::waitpid(pid, &status, 0);
  writer.join();
  // A death by signal is moved above 128, so SIGKILL (9) gives 137 and a crash cannot pass for the
  // 0 or 1 that the tests expect.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// A request as it goes down the pipe: four length bytes, then the payload. The payload starts with
// the version, which is why tests below patch index 4.
Bytes frame_of(const transfer::TransferRequest& r) {
  return transfer::encode_request_frame(r).value();
}

// Splits the worker's output into its events. A frame is a big-endian length of four bytes and
// that many payload bytes: 00 00 00 05 means a payload of 5, and the next frame starts 9 bytes
// further on.
std::vector<transfer::TransferEvent> events_of(const Bytes& out) {
  std::vector<transfer::TransferEvent> events;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    const std::size_t length = std::size_t{out[at]} << 24 | std::size_t{out[at + 1]} << 16 |
                               std::size_t{out[at + 2]} << 8 | out[at + 3];
    auto decoded = transfer::decode_event_frame(ByteView(out).subspan(at + 4, length));
    EXPECT_TRUE(decoded.has_value());
    // `at` stays on the frame that did not decode, so the length check after the loop fails as
    // well.
    if (!decoded) break;
    events.push_back(std::move(decoded->message));
    at += 4 + length;
  }
  // Fewer than four bytes left over end the loop quietly; this check is what reports them.
  EXPECT_EQ(at, out.size());
  return events;
}

class TransferWorkerProcess : public ::testing::Test {
 protected:
  // Without this, writing to a worker that has already exited would kill the test process instead
  // of returning an error to the writer thread.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  testing::TempDir dir_;
};

// Each run is offered a Stop frame, which by itself ends the worker with status 0 and no output.
// Status 1 and the usage line therefore show that the arguments were judged first.
TEST_F(TransferWorkerProcess, UsageErrorsComeBeforeStdinIsRead) {
  const std::string usage = "Error: \"usage: marvek-transfer-worker [--file PATH]\"\n";
  // A flag without its value, one argument too many, an unknown flag and a bare word.
  const std::vector<std::vector<std::string>> cases = {
      {"--file"}, {"--file", "/x", "extra"}, {"--path", "/x"}, {"x"}};
  for (const auto& args : cases) {
    const Outcome o = run_worker(args, frame_of(request::Stop{}));
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.err, usage) << args[0];
    EXPECT_TRUE(o.out.empty());
  }
}

TEST_F(TransferWorkerProcess, QuietEndsExitZero) {
  // Having no first request at all and having Stop as the first request both count as a normal
  // end.
  for (const auto& input : {Bytes{}, frame_of(request::Stop{})}) {
    const Outcome o = run_worker({}, input);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(o.err.empty()) << o.err;
  }
}

TEST_F(TransferWorkerProcess, UnreadableFirstFramesAreOneErrorLine) {
  // Exactly the limit is read (and then fails on its version byte 0); one more is refused
  // unread.
  Bytes at_limit = {0xC0, 0x00, 0x00};
  // With this byte in front the length reads 00 C0 00 00, which is 192 * 65,536 = 12,582,912. The
  // resize then adds that many zero bytes, and the first of them is the version.
  at_limit.insert(at_limit.begin(), 0x00);
  at_limit.resize(4 + 12'582'912, 0);
  // Announces 12,582,913 bytes and sends none of them. The answer is TooLarge and not a read
  // error, so the length alone decides.
  const Bytes over_limit = {0x00, 0xC0, 0x00, 0x01};
  Bytes version_one = frame_of(request::Stop{});
  version_one[4] = 1;
  // Announces five bytes and delivers one before the input ends, so the read of the payload fails
  // partway.
  const Bytes cut = {0x00, 0x00, 0x00, 0x05, 0x02};
  struct Case {
    const char* what;
    Bytes input;
    std::string err;
  };
  const Case cases[] = {
      {"at the limit", at_limit, "Error: Version(0)\n"},
      {"over the limit", over_limit, "Error: TooLarge\n"},
      {"version 1", version_one, "Error: Version(1)\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run_worker({}, c.input);
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_TRUE(o.out.empty()) << c.what;
  }
  // Kept out of the table because only the start of its message is fixed here, while the rows
  // above are compared whole.
  const Outcome o = run_worker({}, cut);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: Io(")) << o.err;
}

// Failures of the start are one Failed 0 event and status 1.
TEST_F(TransferWorkerProcess, StartFailuresAreOneFailedEvent) {
  const std::string file = (dir_.path() / "offered").string();
  std::ofstream(file) << "x";
  const std::string missing = (dir_.path() / "missing").string();
  const std::string ws = "ws://127.0.0.1:1/v1";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    transfer::TransferRequest request;
    std::string text;  // the message, or its start when it ends in "..."
  };
  // Some rows carry two faults to pin the order of the checks: an empty relay with a missing file,
  // and the relay "::" with the code "bad", both give the relay's message. The server address is
  // the same unreachable one throughout, so a message other than the last row's shows that the
  // worker stopped before it depended on the server.
  const Case cases[] = {
      {"offer without a file",
       {},
       request::Offer{"a", ws, "tcp:127.0.0.1:2", false},
       "an offer needs a file, a download none"},
      {"download with a file",
       {"--file", file},
       request::Receive{"1-a-b", 1, ws, "tcp:h:2", false},
       "an offer needs a file, a download none"},
      {"relay not a URL",
       {"--file", file},
       request::Offer{"a", ws, "not a url", false},
       "The transit relay address is invalid."},
      {"relay scheme",
       {"--file", file},
       request::Offer{"a", ws, "http://h:2/", false},
       "unknown relay scheme \"http\" (known: tcp, ws, wss)"},
      {"relay before file",
       {"--file", missing},
       request::Offer{"a", ws, "", false},
       "The transit relay address is invalid."},
      {"missing file",
       {"--file", missing},
       request::Offer{"a", ws, "tcp:127.0.0.1:2", false},
       "Cannot read the file: ..."},
      {"relay before code",
       {},
       request::Receive{"bad", 1, ws, "::", false},
       "The transit relay address is invalid."},
      {"bad code",
       {},
       request::Receive{"bad", 1, ws, "tcp:127.0.0.1:2", false},
       "This is not a wormhole code."},
      {"no server",
       {},
       request::Receive{"1-a-b", 1, ws, "tcp:127.0.0.1:2", false},
       "Cannot reach the magic-wormhole server."},
  };
  for (const Case& c : cases) {
    const Outcome o = run_worker(c.args, frame_of(c.request));
    EXPECT_EQ(o.status, 1) << c.what;
    const auto events = events_of(o.out);
    ASSERT_EQ(events.size(), 1U) << c.what;
    const auto* failed = std::get_if<event::Failed>(&events[0]);
    ASSERT_NE(failed, nullptr) << c.what;
    // The number is present and 0. An offer that merely cannot reach the server reports no number,
    // as the next test expects.
    EXPECT_EQ(failed->transfer, std::optional<std::uint32_t>(0)) << c.what;
    // The three dots are cut off and the rest is compared as a prefix: "Cannot read the file: ..."
    // is checked by its first 22 characters.
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(failed->message.starts_with(c.text.substr(0, c.text.size() - 3)))
          << c.what << ": " << failed->message;
    } else {
      EXPECT_EQ(failed->message, c.text) << c.what;
    }
  }
}

// After the first request, Stop, the end of input and an unreadable frame all end an offer with
// status 0; a second task is ignored. The server is unreachable, so the loop only fails and waits.
TEST_F(TransferWorkerProcess, LaterFramesStopAnOfferAlike) {
  const std::string file = (dir_.path() / "offered").string();
  std::ofstream(file) << "x";
  const Bytes offer =
      frame_of(request::Offer{"a", "ws://127.0.0.1:1/v1", "tcp:127.0.0.1:2", false});
  Bytes bad_version = frame_of(request::Stop{});
  bad_version[4] = 3;
  // The garbage frame's length of 2 matches the two bytes after it, so it is refused for its
  // content and not for being cut short.
  const std::vector<std::pair<const char*, Bytes>> endings = {
      {"stop", frame_of(request::Stop{})},
      {"end of input", {}},
      {"bad version", bad_version},
      {"garbage", {0x00, 0x00, 0x00, 0x02, 0x02, 0x01}},
  };
  for (const auto& [what, ending] : endings) {
    Bytes input = offer;
    // The second offer lies between the first one and the ending. If it were treated as an error
    // or as a new task, the status or the events would differ.
    input.insert(input.end(), offer.begin(), offer.end());  // ignored
    input.insert(input.end(), ending.begin(), ending.end());
    const Outcome o = run_worker({"--file", file}, input);
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_TRUE(o.err.empty()) << what << ": " << o.err;
    // How many events there are depends on how many connection attempts failed before the ending
    // was read, and none is fine too. What did come must be the failure without a transfer number.
    for (const auto& e : events_of(o.out)) {
      const auto* failed = std::get_if<event::Failed>(&e);
      ASSERT_NE(failed, nullptr) << what;
      EXPECT_EQ(*failed, (event::Failed{std::nullopt, "Cannot reach the magic-wormhole server."}));
    }
  }
}

}  // namespace
}  // namespace marvek
