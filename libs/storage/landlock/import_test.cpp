// Confinement with a stand-in kernel (older, absent or failing Landlock), and with the real one in
// a child process that then tries what it must not do.
#include "storage/landlock/import.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "base/fd.hpp"
#include "storage/murmur/fixture_test.hpp"
#include "storage/murmur/run.hpp"
#include "storage/sql/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::landlock {
namespace {

using marvek::testing::TempDir;
using murmur::Failed;
using murmur::MurmurRecord;
using murmur::Notes;

// Answers with preset values instead of system calls and records what it was asked, so a test can
// inspect the ruleset without being confined itself. The defaults describe a kernel with ABI 6
// where each step succeeds; a non-zero abi_error or create_error is returned as the errno of that
// step.
class FakeKernel final : public Kernel {
 public:
  Result<int, int> abi_version() override {
    if (abi_error != 0) return fail(abi_error);
    return abi;
  }
  Result<UniqueFd, int> create_ruleset(const RulesetAttr& a) override {
    attr = a;
    if (create_error != 0) return fail(create_error);
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  Result<void, int> add_path_rule(int, int, std::uint64_t allowed) override {
    rules.push_back(allowed);
    return {};
  }
  Result<void, int> no_new_privileges() override { return {}; }
  Result<void, int> restrict_self(int) override {
    restricted = true;
    return {};
  }
  int abi = 6, abi_error = 0, create_error = 0;
  RulesetAttr attr;
  std::vector<std::uint64_t> rules;
  bool restricted = false;
};

struct ImportRun {
  Result<void, std::string> result;
  std::vector<std::pair<std::uint64_t, MurmurRecord>> frames;
  int reads = 0;
};

// Runs the import into a pipe and decodes the frames afterwards in the same thread, so everything
// written must fit in the pipe's buffer or the write would block for good. A test that passes no
// reader gets one that writes a note and fails with "bad schema", so its result is an error even
// after a full confinement.
ImportRun import_with(Kernel& kernel, const std::filesystem::path& path,
                      const Reader* reader = nullptr) {
  Pipe out = make_pipe().value();
  ImportRun run{{}, {}, 0};
  const Reader counting = [&](const std::filesystem::path&, std::int64_t server,
                              const murmur::Emit& emit) -> Result<void, std::string> {
    ++run.reads;
    EXPECT_EQ(server, 42);
    (void)emit(MurmurRecord{Notes{{"read"}}});
    return fail(std::string("bad schema"));
  };
  run.result = confine_and_import(path, 42, out.write.get(), kernel, reader ? *reader : counting);
  // The write end must be closed first: read_frame then meets the end of the stream and the loop
  // stops instead of waiting.
  out.write.reset();
  for (;;) {
    auto payload = ipc::framing::read_frame(out.read.get(), murmur::kRecordFrameLimit);
    if (!payload) break;
    auto frame = ipc::framing::decode_frame<MurmurRecord>(*payload);
    EXPECT_TRUE(frame);
    if (frame) run.frames.emplace_back(frame->request_id, frame->message);
  }
  return run;
}

const std::string kTail =
    ", so the file was not read. Run the import on Linux 6.12 or later with Landlock enabled "
    "(on "
    "another machine, for example), then copy the resulting database or state here";

TEST(LandlockImport, AnIncompleteOrFailedConfinementRefusesBeforeReading) {
  TempDir dir;
  std::ofstream(dir / "murmur.sqlite") << "x";
  struct Case {
    int abi, abi_error, create_error;
    std::string detail;
  };
  // ABI 4 lacks the scopes and the device ioctl right, ABI 5 the scopes alone, and an error from
  // the version query becomes a state. The last row takes the LandlockError path, since creation
  // fails after ABI 6 was reported.
  const Case cases[] = {
      {4, 0, 0,
       "not fully confined (Landlock Available, ABI 4 of the kernel's 4); Linux 6.12 or later is "
       "required"},
      {5, 0, 0,
       "not fully confined (Landlock Available, ABI 5 of the kernel's 5); Linux 6.12 or later is "
       "required"},
      {0, EOPNOTSUPP, 0,
       "not fully confined (Landlock NotEnabled); Linux 6.12 or later is required"},
      {0, ENOSYS, 0,
       "not fully confined (Landlock NotImplemented); Linux 6.12 or later is required"},
      {6, 0, EINVAL,
       "not confined (Landlock failed: creating the ruleset failed: Invalid argument)"},
  };
  for (const auto& c : cases) {
    FakeKernel kernel;
    kernel.abi = c.abi;
    kernel.abi_error = c.abi_error;
    kernel.create_error = c.create_error;
    const ImportRun run = import_with(kernel, dir / "murmur.sqlite");
    const std::string refusal = "reader: " + c.detail + kTail;
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), refusal);
    // No read and a single frame show that the refusal came before the reader and without the
    // notice.
    EXPECT_EQ(run.reads, 0) << c.detail;
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].first, 1u);
    EXPECT_EQ(run.frames[0].second, MurmurRecord{Failed{refusal}});
  }
  // ABI 4 handles the TCP rights but neither the scopes nor IOCTL_DEV.
  FakeKernel four;
  four.abi = 4;
  (void)import_with(four, dir / "murmur.sqlite");
  EXPECT_EQ(four.attr.handled_access_net, net::kAll);
  EXPECT_EQ(four.attr.scoped, 0u);
  EXPECT_EQ(four.attr.handled_access_fs, fs::kAll & ~fs::kIoctlDev);
}

TEST(LandlockImport, AFullConfinementWritesTheNoticeThenTheReadersRecords) {
  TempDir dir;
  std::ofstream(dir / "murmur.sqlite") << "x";
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    std::vector<std::uint64_t> rules;
  };
  // confine_to_reading opens and inspects the path itself, so the file and the folder must really
  // exist. A directory adds kReadDir, and the missing path yields no rule yet the process is still
  // restricted.
  const Case cases[] = {
      {dir / "murmur.sqlite", {fs::kReadFile}},
      {dir / "folder", {fs::kReadFile | fs::kReadDir}},
      {dir / "missing", {}},  // no rule: nothing can be opened
  };
  for (const auto& c : cases) {
    FakeKernel kernel;
    const ImportRun run = import_with(kernel, c.path);
    EXPECT_TRUE(kernel.restricted);
    EXPECT_EQ(kernel.rules, c.rules) << c.path;
    EXPECT_EQ(kernel.attr.handled_access_fs, fs::kAll);
    EXPECT_EQ(kernel.attr.handled_access_net, net::kAll);
    EXPECT_EQ(kernel.attr.scoped, scope::kAll);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "bad schema");
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(run.frames[0], (std::pair<std::uint64_t, MurmurRecord>{
                                 1, MurmurRecord{Notes{{std::string(kConfinedNotice)}}}}));
    EXPECT_EQ(run.frames[1],
              (std::pair<std::uint64_t, MurmurRecord>{2, MurmurRecord{Notes{{"read"}}}}));
    EXPECT_EQ(run.frames[2],
              (std::pair<std::uint64_t, MurmurRecord>{3, MurmurRecord{Failed{"bad schema"}}}));
  }
}

// The codec refuses text that is not UTF-8: sent as it stands, the error would leave the stream
// without its Failed record.
TEST(LandlockImport, TheFailedRecordCarriesAnErrorThatIsNotUtf8WithReplacements) {
  TempDir dir;
  std::ofstream(dir / "murmur.sqlite") << "x";
  struct Case {
    std::string error, sent;
  };
  const Case cases[] = {
      {"bad \xff", "bad \uFFFD"},
      {"cut \xe2\x82", "cut \uFFFD"},  // a cut sequence is one replacement
      {"\xc0\xaf", "\uFFFD\uFFFD"},    // an overlong form, byte by byte
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    const Reader failing = [&c](const std::filesystem::path&, std::int64_t,
                                const murmur::Emit&) -> Result<void, std::string> {
      return fail(c.error);
    };
    FakeKernel kernel;
    const ImportRun run = import_with(kernel, dir / "murmur.sqlite", &failing);
    ASSERT_FALSE(run.result);
    // The returned error keeps its raw bytes; the conversion applies to the record in frame 2.
    EXPECT_EQ(run.result.error(), c.error);
    ASSERT_EQ(run.frames.size(), 2u) << c.sent;
    EXPECT_EQ(run.frames[1],
              (std::pair<std::uint64_t, MurmurRecord>{2, MurmurRecord{Failed{c.sent}}}));
  }

  // SQLite's own message quotes a schema entry's name, here the bytes 41 FF 42.
  const auto path = dir / "schema.sqlite";
  // writable_schema allows the UPDATE on sqlite_schema, so the stored SQL no longer parses and the
  // next connection to load the schema fails with the entry's name in its message.
  murmur::testing::write_database(
      path,
      "CREATE TABLE t (a INTEGER); PRAGMA writable_schema = ON; UPDATE sqlite_schema SET name = "
      "CAST(X'41FF42' AS TEXT), sql = 'CREATE TABLE bogus garbage';");
  const Reader real = [](const std::filesystem::path& p, std::int64_t server,
                         const murmur::Emit& emit) {
    return murmur::import_murmur(p, server, emit);
  };
  FakeKernel kernel;
  const ImportRun run = import_with(kernel, path, &real);
  ASSERT_FALSE(run.result);
  // The literal is split because a hex escape takes all the hex digits that follow it, and B is
  // one.
  EXPECT_NE(run.result.error().find("malformed database schema (A\xff"
                                    "B)"),
            std::string::npos)
      << run.result.error();
  std::string sent = run.result.error();
  // 0xFF occurs in no valid UTF-8 and its replacement is EF BF BD, so searching again from the
  // same place moves on. The bytes 41 FF 42 become 41 EF BF BD 42.
  for (std::size_t at = sent.find('\xff'); at != std::string::npos; at = sent.find('\xff', at)) {
    sent.replace(at, 1, "\uFFFD");
  }
  ASSERT_FALSE(run.frames.empty());
  EXPECT_EQ(run.frames.back().second, MurmurRecord{Failed{sent}});
}

TEST(LandlockImport, TheRecordsKeepTheirIndexesOnTheWire) {
  // The first byte is the record's index, 11 for Failed and 9 for Notes. Then comes the length 2
  // for "ab", or a count of 1 and a length of 1 for the single note. Moving a record type to
  // another index would change these bytes for whoever reads the stream.
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Failed{"ab"}}).value(), (Bytes{11, 2, 'a', 'b'}));
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Notes{{"a"}}}).value(), (Bytes{9, 1, 1, 'a'}));
  EXPECT_FALSE(ipc::framing::from_bytes<MurmurRecord>(Bytes{12}));
}

TEST(SqliteUri, EncodesThePathExactly) {
  // In a URI, ? starts the query, # the fragment and % an escape, so they are encoded while the
  // slashes stay.
  EXPECT_EQ(sql::file_uri("/a b/c?d#e%f.sqlite"), "file:/a%20b/c%3Fd%23e%25f.sqlite");
  // Two leading slashes would make "host" the URI's authority, so the first one is encoded.
  EXPECT_EQ(sql::file_uri("//host/x"), "file:%2F/host/x");
  EXPECT_EQ(sql::file_uri("rel/é"), "file:rel/%C3%A9");
}

// What the confined child tried; a set bit is a failure.
enum Check : int {
  // The mask becomes the child's exit status, which carries 8 bits; these seven reach 127 at most.
  // A status of 48 is 16 + 32: the TCP and signal checks failed.
  kConfined = 1 << 0,
  kReadsTheFile = 1 << 1,
  kNoOtherFile = 1 << 2,
  kNoNewFile = 1 << 3,
  kNoTcp = 1 << 4,
  kNoSignal = 1 << 5,
  kNoAbstractSocket = 1 << 6,
};

// Runs in a forked child, since a Landlock restriction cannot be lifted again. It returns a mask
// because an EXPECT failure would stay in the child's memory. Each denial probe wants one exact
// errno, as another error (a missing file, a closed port) would prove nothing about the
// confinement.
int confined_child(const std::filesystem::path& file, const std::filesystem::path& other,
                   const std::filesystem::path& created, std::uint16_t port) {
  int failed = 0;
  auto confined = confine_to_reading(file);
  if (!confined || confined->enforcement != Enforcement::Fully) return kConfined;
  // The reader opens the database and reads it under the one-file rule.
  Pipe out = make_pipe().value();
  // Nothing reads this pipe, but its read end stays open in `out` so that the sink's writes do not
  // meet a broken pipe.
  murmur::RecordSink sink(out.write.get());
  auto read = murmur::import_murmur(file, 1, sink.callable());
  // Source, then Done: the whole run reads the file under the one-file rule.
  if (!read || sink.last_id() != 2) {
    failed |= kReadsTheFile;
  }
  if (::open(other.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) failed |= kNoOtherFile;
  if (::open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0 || errno != EACCES) {
    failed |= kNoNewFile;
  }
  const UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The parent is listening, so an unconfined connect would succeed even without an accept; EACCES
  // is Landlock's denial.
  if (::connect(tcp.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno != EACCES) {
    failed |= kNoTcp;
  }
  // Signal 0 delivers nothing and just checks the permission to signal process 1, which is outside
  // the confined domain.
  if (::kill(1, 0) == 0 || errno != EPERM) failed |= kNoSignal;
  const UniqueFd unix_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  const char name[] = "\0marvek-landlock-test";
  // The leading NUL puts the name in the abstract namespace, where the address length is part of
  // the name: 21 bytes, without the literal's closing NUL. The parent must bind the same bytes
  // with the same length.
  std::memcpy(abstract.sun_path, name, sizeof name - 1);
  if (::connect(unix_socket.get(), reinterpret_cast<sockaddr*>(&abstract),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name - 1)) == 0 ||
      errno != EPERM) {
    failed |= kNoAbstractSocket;
  }
  return failed;
}

TEST(LandlockImport, TheRealKernelConfinesTheReaderToTheOneFile) {
  TempDir dir;
  murmur::testing::write_database(dir / "murmur.sqlite",
                                  std::string(murmur::testing::kLegacyTables));
  std::ofstream(dir / "other") << "secret";
  // A loopback listener and an abstract socket that the child must not reach.
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // sin_port stays 0, so bind picks a free port; getsockname then writes it into `at` for the
  // child.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &length), 0);
  const UniqueFd abstract_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un abstract{};
  abstract.sun_family = AF_UNIX;
  const char name[] = "\0marvek-landlock-test";
  std::memcpy(abstract.sun_path, name, sizeof name - 1);
  const bool abstract_bound =
      ::bind(abstract_listener.get(), reinterpret_cast<sockaddr*>(&abstract),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name - 1)) == 0 &&
      ::listen(abstract_listener.get(), 4) == 0;
  ASSERT_TRUE(abstract_bound);

  // The listeners and files exist before the fork, so the child can try them at once. The parent
  // stays unconfined and can inspect the directory afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child does not run the cleanup of objects it
  // shares with the parent.
  if (child == 0) {
    ::_exit(
        confined_child(dir / "murmur.sqlite", dir / "other", dir / "created", ntohs(at.sin_port)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this comes before the mask is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "created"));
  // SQLite made nothing beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace marvek::storage::landlock
