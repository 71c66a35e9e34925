// The crypto worker program on a pipe and on a socket pair: its command line, its store, the
// framing of its channel and the descriptors that may come with a request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <set>

#include "crypto_requests.hpp"
#include "stream/link.hpp"
#include "support/temp_dir.hpp"
#include "worker_process.hpp"

namespace marvek {
namespace {

using namespace marvek::testing;
namespace c = ipc::records::crypto;

// Gives the whole expected standard error, prefix and newline included. The tests compare it for
// equality, so one extra line from the worker fails them.
std::string fatal(std::string_view text) {
  return "marvek-crypto-worker: " + std::string(text) + "\n";
}

// A set of bare file names does not depend on directory order, and comparing it for equality also
// catches a file that should not be there.
std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

unsigned mode_of(const std::filesystem::path& p) {
  // The struct starts zeroed, so a path that cannot be read gives mode 0, which no check for 0600
  // accepts.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Runs one worker from start to end on fixed input. The result of send is not checked, because a
// worker that refuses its command line or store may be gone before it reads; the outcome from
// finish is what counts.
Outcome run(const std::vector<std::string>& argv, ByteView input, Input transport = Input::Pipe) {
  WorkerProcess p(argv, transport);
  EXPECT_TRUE(p.started());
  p.send(input);
  return p.finish();
}

TEST(CryptoWorkerCommandLine, EveryOtherShapeIsTheUsageError) {
  TempDir dir;
  const std::string d = dir.path().string();
  // The joined form with an equals sign is refused as well, and the row ending in a second --data
  // fails because that flag has no value.
  const std::vector<std::vector<std::string>> refused = {
      {kWorker},
      {kWorker, "--data"},
      {kWorker, "--data=" + d},
      {kWorker, "--data", d, "extra"},
      {kWorker, "--data", d, "--data"},
      {kWorker, "--help"},
  };
  // The input is empty, so a worker that accepted one of these command lines would see a clean end
  // of input and exit with 0 instead of 1.
  for (const auto& argv : refused) {
    const Outcome o = run(argv, {});
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1) << argv.size();
    EXPECT_EQ(o.err, fatal("usage: marvek-crypto-worker --data DIR")) << argv.size();
    EXPECT_TRUE(o.out.empty());
  }
  EXPECT_TRUE(names(dir.path()).empty());  // nothing was opened

  // When --data is given twice the last value wins. The first directory stays empty, so no store
  // may be opened until the whole command line has been read.
  TempDir first, second;
  const Outcome twice = run({kWorker, "--data", first.path(), "--data", second.path()}, {});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_TRUE(names(first.path()).empty());
  EXPECT_EQ(names(second.path()), (std::set<std::string>{"store.key", "store.lock"}));

  // The byte 0xff cannot occur in UTF-8. The directory name must reach the file system byte for
  // byte, without being converted or rejected as text.
  const std::filesystem::path raw = dir.path() / "d\xff";
  std::filesystem::create_directory(raw);
  const Outcome non_utf8 = run({kWorker, "--data", raw.string()}, {});
  EXPECT_EQ(non_utf8.status, 0) << non_utf8.err;
  EXPECT_TRUE(std::filesystem::exists(raw / "store.key"));
}

TEST(CryptoWorkerStore, FirstStartMakesAPrivateLockAndKeyOnly) {
  TempDir dir;
  // No request is sent: the key and the lock are made by the start-up itself, and end of input
  // before any frame is a normal end with status 0.
  const Outcome o = run({kWorker, "--data", dir.path()}, {});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.empty());
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"store.key", "store.lock"}));
  EXPECT_EQ(std::filesystem::file_size(dir / "store.key"), 32u);
  EXPECT_EQ(mode_of(dir / "store.key"), 0600u);
  EXPECT_EQ(mode_of(dir / "store.lock"), 0600u);

  // The worker fills an existing directory but does not create a missing one, so the plain system
  // error comes out.
  const Outcome missing = run({kWorker, "--data", (dir / "absent").string()}, {});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, fatal("No such file or directory (os error 2)"));
}

TEST(CryptoWorkerStore, KeyFilesOfAnotherLengthAreRefused) {
  // 31 and 33 are the nearest lengths on each side of the required 32, so a check for a minimum or
  // a maximum alone would let one of them through.
  for (std::size_t n : {std::size_t{31}, std::size_t{33}}) {
    TempDir dir;
    std::ofstream(dir / "store.key") << std::string(n, 'k');
    const Outcome o = run({kWorker, "--data", dir.path()}, {});
    EXPECT_EQ(o.status, 1) << n;
    EXPECT_EQ(o.err, fatal("the store key file is not 32 bytes")) << n;
    // The refused file keeps its length. Replacing it with a new key would make documents sealed
    // under the old one unreadable.
    EXPECT_EQ(std::filesystem::file_size(dir / "store.key"), n);
  }
}

TEST(CryptoWorkerStore, ASecondWorkerOnTheSameStoreEndsBeforeReading) {
  TempDir dir;
  WorkerProcess first({kWorker, "--data", dir.path()}, Input::Pipe);
  // Waiting for a reply, not just for the process to start, settles which worker has the lock.
  // Without it the second could take the lock first and the test would fail now and then.
  ASSERT_TRUE(first.send(request_frame(1, c::request::IdentityStatus{})));
  ASSERT_TRUE(first.read_frame());  // the first one holds the lock now

  WorkerProcess second({kWorker, "--data", dir.path()}, Input::Pipe);
  // The request is there to show that it gets no answer. The send may fail if the worker has
  // already exited, so its result is ignored.
  second.send(request_frame(1, c::request::IdentityStatus{}));
  const Outcome o = second.finish();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, fatal("this crypto store is already in use by another worker"));
  EXPECT_TRUE(o.out.empty());

  // The refused worker must not disturb the holder of the lock, which still answers and then ends
  // normally.
  ASSERT_TRUE(first.send(request_frame(2, c::request::IdentityStatus{})));
  EXPECT_EQ(first.read_frame(), reply_frame(2, c::reply::Status{}));
  EXPECT_EQ(first.finish().status, 0);
}

// One row of the table below: raw bytes for standard input and all that the worker may then show.
// The bytes are written by hand where the request helpers could not produce a broken frame.
struct FrameCase {
  const char* what;
  Bytes input;
  int status;
  std::string err;  // the text after the prefix, or empty
  Bytes out;
};

TEST(CryptoWorkerFraming, EndsAndFailuresOfTheFrameStream) {
  TempDir dir;
  const Bytes answered = reply_frame(1, c::reply::Status{});
  const Bytes status = request_frame(1, c::request::IdentityStatus{});
  // A payload of exactly 12,582,912 bytes: version, id, kind 39 and a 4-byte length.
  const Bytes largest = request_frame(1, c::request::LinkAccept{Bytes(12'582'912 - 7, 0x42)});
  // A frame is a four-byte length, most significant byte first, then version 2, the id and the
  // kind. The bytes 0, 0xC0, 0, 1 mean 192 * 65536 + 1 = 12582913. That row has no payload, yet it
  // reports the size limit and not a short read, so the length is checked before any payload is
  // awaited. The frame of 12582912 bytes passes the framing and is refused by the request's own
  // check, which answers and leaves the status at 0.
  const std::vector<FrameCase> cases = {
      {"no input", {}, 0, "", {}},
      {"one length byte", {0}, 1, "failed to fill whole buffer", {}},
      {"three length bytes", {0, 0, 0}, 1, "failed to fill whole buffer", {}},
      {"inside the payload", {0, 0, 0, 5, 2, 1}, 1, "failed to fill whole buffer", {}},
      {"length 0", {0, 0, 0, 0}, 1, "Hit the end of buffer, expected more data", {}},
      {"length 12582913", {0, 0xC0, 0, 1}, 1, "worker frame exceeds its size limit", {}},
      {"length 12582912", largest, 0, "", reply_frame(1, c::error_reply("out of bounds: bundle"))},
      {"version 1", {0, 0, 0, 3, 1, 1, 1}, 1, "unsupported worker frame version 1", {}},
      {"version 3", {0, 0, 0, 3, 3, 1, 1}, 1, "unsupported worker frame version 3", {}},
      {"trailing byte", {0, 0, 0, 4, 2, 1, 1, 0}, 1, "trailing bytes in a worker frame", {}},
      {"kind 40", {0, 0, 0, 3, 2, 1, 40}, 1, "Failed to decode the record", {}},
      {"a reply, then a broken frame", concat(status, Bytes{0, 0}), 1,
       "failed to fill whole buffer", answered},
  };
  // The rows share one directory. This works because run waits for each worker to end, which frees
  // the lock for the next one.
  for (const auto& fc : cases) {
    const Outcome o = run({kWorker, "--data", dir.path()}, fc.input);
    EXPECT_TRUE(o.exited) << fc.what;
    EXPECT_EQ(o.status, fc.status) << fc.what;
    // An empty text in the row means that nothing at all was written, not the prefix alone.
    EXPECT_EQ(o.err, fc.err.empty() ? std::string() : fatal(fc.err)) << fc.what;
    // In the last row the first request is answered before the broken frame ends the worker, so a
    // reply already earned is not lost.
    EXPECT_EQ(o.out, fc.out) << fc.what;
  }
}

TEST(CryptoWorkerFraming, RequestIdsAreEchoedUnchanged) {
  TempDir dir;
  for (Input transport : {Input::Pipe, Input::Socket}) {
    // 0 and UINT64_MAX are the two ends of the id range. Both frames are written together, so the
    // worker has to separate them by their lengths on either transport.
    const Bytes input = concat(request_frame(0, c::request::IdentityStatus{}),
                               request_frame(UINT64_MAX, c::request::IdentityStatus{}));
    const Outcome o = run({kWorker, "--data", dir.path()}, input, transport);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, concat(reply_frame(0, c::reply::Status{}),
                            reply_frame(UINT64_MAX, c::reply::Status{})));
  }
}

TEST(CryptoWorkerFraming, AClosedReaderEndsTheWorkerWithTheBrokenPipeError) {
  TempDir dir;
  WorkerProcess p({kWorker, "--data", dir.path()}, Input::Pipe);
  // The reading end is closed before the request goes out. If it were closed later, the reply
  // could already sit in the pipe buffer and the worker would exit with 0.
  p.close_output();
  p.send(request_frame(1, c::request::IdentityStatus{}));
  const Outcome o = p.finish();
  EXPECT_TRUE(o.exited);  // SIGPIPE is ignored
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, fatal("Broken pipe (os error 32)"));
}

TEST(CryptoWorkerFraming, ARegularFileAsStandardInputIsReadAsAPipe) {
  TempDir dir;
  const Bytes input = request_frame(9, c::request::IdentityStatus{});
  std::ofstream(dir / "requests", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size()));
  UniqueFd file(::open((dir / "requests").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  // Nothing is sent here: the file already holds the request, and the end of the file ends the
  // stream.
  WorkerProcess p({kWorker, "--data", dir.path()}, Input::Pipe, file.get());
  const Outcome o = p.finish();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, reply_frame(9, c::reply::Status{}));
}

struct SocketPair {
  UniqueFd a, b;
};
// Both ends are close-on-exec, so a worker started later does not inherit one. An inherited copy
// would keep the connection open and spoil the checks for end of stream.
SocketPair socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// With no call open, this request gets "no open call" when a descriptor comes with it and "stale
// call generation" when none does, so the text tells which path it took.
const c::CryptoRequest kAttach = c::request::Call{7, c::call_action::AttachEndpoint{}};

TEST(CryptoWorkerSocket, AttachEndpointWithADescriptorReachesTheAttachOperation) {
  TempDir dir;
  WorkerProcess p({kWorker, "--data", dir.path()}, Input::Socket);
  ASSERT_TRUE(p.send(request_frame(1, c::request::IdentityStatus{})));
  ASSERT_TRUE(p.read_frame());
  // Taken after the first reply, when start-up is over, so that the files the worker opens for its
  // store do not show up as a difference later.
  const auto before = p.descriptors();

  auto endpoint = socket_pair();
  ASSERT_TRUE(p.send_with(request_frame(2, kAttach), {endpoint.b.get()}));
  EXPECT_EQ(p.read_frame(), reply_frame(2, c::error_reply("no open call")));
  EXPECT_EQ(p.descriptors(), before);  // the attach operation closed what it was given
  // The other end sees end of stream when the last copy is closed, so the test has to give up its
  // own copy before it can judge the worker's.
  endpoint.b.reset();
  std::uint8_t byte;
  // 0 means end of stream. If a copy were still open, MSG_DONTWAIT would make this return -1 at
  // once instead of hanging the test.
  EXPECT_EQ(::recv(endpoint.a.get(), &byte, 1, MSG_DONTWAIT), 0);  // no copy is left open

  // Without a descriptor it is an ordinary call request, and the loop goes on.
  ASSERT_TRUE(p.send(request_frame(3, kAttach)));
  EXPECT_EQ(p.read_frame(), reply_frame(3, c::error_reply("stale call generation")));
  ASSERT_TRUE(p.send(request_frame(4, c::request::IdentityStatus{})));
  EXPECT_EQ(p.read_frame(), reply_frame(4, c::reply::Status{}));
  const Outcome o = p.finish();
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST(CryptoWorkerSocket, AnAttachedEndpointReceivesTheCallKeysUntilTheCallEnds) {
  TempDir dir;
  WorkerProcess p({kWorker, "--data", dir.path()}, Input::Socket);
  stream::link::CallLink link{.host = "calls.example", .key = {}, .host_key = {}, .page = {}};
  link.key.mutable_view()[0] = 1;
  // Deriving the keys here from the same link key predicts the stream id that the worker must put
  // into its Opened reply.
  const auto keys = stream::derive_stream_keys(link.key);
  namespace ca = c::call_action;
  const auto call = [](c::CallAction action) -> c::CryptoRequest {
    return c::request::Call{7, std::move(action)};
  };
  // The call has to be opened first, under the same 7 that kAttach carries; otherwise the attach
  // would be refused.
  ASSERT_TRUE(p.send(
      request_frame(1, call(ca::OpenLink{stream::link::call_link(link), "calls.example", false}))));
  EXPECT_EQ(p.read_frame(),
            reply_frame(1, c::reply::CallReply{7, c::call_result::Opened{keys.stream_id, {}}}));
  auto endpoint = socket_pair();
  ASSERT_TRUE(p.send_with(request_frame(2, kAttach), {endpoint.b.get()}));
  endpoint.b.reset();
  const c::CryptoReply done = c::reply::CallReply{7, c::call_result::Done{}};
  EXPECT_EQ(p.read_frame(), reply_frame(2, done));
  ASSERT_TRUE(p.send(request_frame(3, call(ca::Publish{42}))));
  EXPECT_EQ(p.read_frame(), reply_frame(3, done));

  // One byte larger than the expected 56, so that a longer record shows up as 57 instead of being
  // cut to the right size unnoticed.
  std::uint8_t record[57];
  ASSERT_EQ(::recv(endpoint.a.get(), record, sizeof record, 0), 56);
  // The first 24 of the 56 bytes. Numbers have their most significant byte first: the 7 of the
  // call ends at byte 11 and the 42 of Publish at byte 19. The last 32 bytes are not compared.
  const std::uint8_t head[] = {0, 1, 1, 0, 0, 0, 0, 0,  0, 0, 0, 7,
                               0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), record));
  ASSERT_TRUE(p.send(request_frame(4, call(ca::EndCall{}))));
  EXPECT_EQ(p.read_frame(), reply_frame(4, done));
  // This read blocks until the worker closes its end. The test gave up its own copy above, so the
  // 0 can come from EndCall alone.
  EXPECT_EQ(::recv(endpoint.a.get(), record, sizeof record, 0), 0);  // end of the key records
  const Outcome o = p.finish();
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST(CryptoWorkerSocket, RefusedDescriptorsEndTheWorkerWithoutAReply) {
  TempDir dir;
  struct Case {
    const char* what;
    std::size_t descriptors;
    bool credentials;
    c::CryptoRequest request;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"two descriptors", 2, false, kAttach, "invalid crypto worker descriptor"},
      {"credentials", 0, true, c::request::IdentityStatus{}, "invalid crypto worker descriptor"},
      {"a descriptor with a status request", 1, false, c::request::IdentityStatus{},
       "unexpected descriptor in crypto request"},
  };
  for (const auto& k : cases) {
    WorkerProcess p({kWorker, "--data", dir.path()}, Input::Socket, -1, k.credentials);
    auto passed = socket_pair();
    std::vector<int> fds;
    if (k.descriptors >= 1) fds.push_back(passed.b.get());
    // The same end is passed twice, but each entry arrives in the worker as a descriptor of its
    // own, which makes two.
    if (k.descriptors >= 2) fds.push_back(passed.b.get());
    ASSERT_TRUE(p.send_with(request_frame(1, k.request), fds, k.credentials)) << k.what;
    const Outcome o = p.finish();
    EXPECT_EQ(o.status, 1) << k.what;
    EXPECT_EQ(o.err, fatal(k.err)) << k.what;
    EXPECT_TRUE(o.out.empty()) << k.what;
    // The worker has ended by now and its copies went with it, so closing this one must leave the
    // other end at end of stream.
    passed.b.reset();
    std::uint8_t byte;
    EXPECT_EQ(::recv(passed.a.get(), &byte, 1, MSG_DONTWAIT), 0) << k.what;
  }
}

TEST(CryptoWorkerSocket, OtherSocketsAsStandardInputAreRefusedBeforeReading) {
  TempDir dir;
  int dgram[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, dgram), 0);
  UniqueFd d0(dgram[0]), d1(dgram[1]);
  std::vector<UniqueFd> inputs;
  inputs.push_back(std::move(d0));

  // Holds the connecting and listening sockets open while the workers run, so that the accepted
  // sockets are refused for what they are and not for a lost peer.
  std::vector<UniqueFd> keep;
  const std::string path = (dir / "listener").string();
  for (const bool abstract : {false, true}) {
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte, which the cleared address already holds, so the
    // name is copied one place further on.
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    // The length is exact and counts no terminator, because in an abstract name each counted byte
    // is part of the name. A path of 20 bytes gives the offset plus 20, or plus 21 when abstract.
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    // An accepted socket is a connected stream socket like an end of a socket pair, but it carries
    // the listener's address. Checking the socket type alone would not tell them apart.
    inputs.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    keep.push_back(std::move(client));
    keep.push_back(std::move(listener));
  }
  for (const auto& in : inputs) {
    WorkerProcess p({kWorker, "--data", dir.path()}, Input::Socket, in.get());
    const Outcome o = p.finish();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, fatal("invalid crypto worker descriptor"));
  }
}

}  // namespace
}  // namespace marvek
