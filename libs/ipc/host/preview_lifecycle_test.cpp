/*
 * Tests the receipt path piece by piece, with literal text, pipes and unlinked temporary files in
 * place of a sandbox; no bwrap is started. The parser tests pin accepted forms and exact error
 * texts. The /proc tests use made-up stat lines as well as this process's own files. For the
 * confinement check, the test process plays the confined child and its parent the started sandbox
 * process, a real pair whose shared pid namespace must still be refused. Coroutines run to their
 * end through one helper, each on an event loop of its own.
 */
#include "ipc/host/preview_lifecycle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>

#include "base/bytes.hpp"

namespace marvek::ipc::host::preview_lifecycle {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Spawns the coroutine on a fresh io_context and runs the loop on this thread until no work is
// left, so the future is ready when get() is called. The spawn must come before io.run(): a loop
// without work returns at once, and get() would then wait forever. An exception thrown in the
// coroutine comes out of get().
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

// stat follows the namespace link, so st_ino is the inode of the namespace itself, the number a
// receipt carries. If the call fails, the expectation is recorded and the zeroed struct gives 0.
std::uint64_t own_pid_namespace() {
  struct stat st {};
  EXPECT_EQ(::stat("/proc/self/ns/pid", &st), 0);
  return st.st_ino;
}

// Sets the two required values and leaves the five optional namespaces empty.
Receipt lean_receipt(std::uint32_t child_pid, std::uint64_t pid_namespace) {
  Receipt r;
  r.child_pid = child_pid;
  r.pid_namespace = pid_namespace;
  return r;
}

// The order is that of the fields in json_record_options, since the unknown-field message lists
// them that way; reordering the record changes this text.
constexpr std::string_view kAllKeys =
    "one of `child-pid`, `pid-namespace`, `mnt-namespace`, `cgroup-namespace`, "
    "`ipc-namespace`, `net-namespace`, `uts-namespace`";

TEST(ParseReceipt, AcceptedForms) {
  // As bwrap writes it.
  auto full = parse_receipt(
      "{ \"child-pid\": 9336, \"cgroup-namespace\": 4026532179, \"ipc-namespace\": 4026532177, "
      "\"mnt-namespace\": 4026532175, \"net-namespace\": 4026532180, \"pid-namespace\": "
      "4026532178, \"uts-namespace\": 4026532176 }\n");
  ASSERT_TRUE(full) << full.error().message();
  // The values stand in field order, not in the order of the text: 4026532178 is second here but
  // sixth above. All seven differ, so two swapped fields would show.
  EXPECT_EQ(*full, (Receipt{9336, 4026532178, 4026532175, 4026532179, 4026532177, 4026532180,
                            4026532176}));

  // An absent key, a null under its key and a null in the array must all read as an empty
  // optional, so one expected value serves all four texts.
  const Receipt lean{12, 34, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (std::string_view text : {
           "{\"pid-namespace\": 34, \"child-pid\": 12}",
           "{\"child-pid\": 12, \"pid-namespace\": 34, \"mnt-namespace\": null}\r\n",
           "[12, 34, null, null, null, null, null]\n",
           " \t[12,34,null,null,null,null,null] \n",
       }) {
    SCOPED_TRACE(text);
    auto receipt = parse_receipt(text);
    ASSERT_TRUE(receipt) << receipt.error().message();
    EXPECT_EQ(*receipt, lean);
  }
  // Valid for the reader; the check refuses it later.
  EXPECT_EQ(parse_receipt("{\"child-pid\": 3000000000, \"pid-namespace\": 1}")->child_pid,
            3000000000u);
}

TEST(ParseReceipt, Refusals) {
  // The full text is compared, so wording and check order are both pinned. An array that is too
  // short is reported by its length, one that is too long as trailing characters. 4294967296 is
  // 2^32, one past the largest u32, and 1e3 is refused although it is a whole number, because its
  // notation makes it floating point.
  const std::pair<std::string_view, std::string> cases[] = {
      {"[1, 2, null, null, null, null]",
       "invalid length 6, expected struct Receipt with 7 elements"},
      {"[1, 2, null, null, null, null, null, null]", "trailing characters"},
      {"{\"child-pid\": 1, \"pid-namespace\": 2, \"user-namespace\": 3}",
       fmt::format("unknown field `user-namespace`, expected {}", kAllKeys)},
      {"{\"child-pid\": 1, \"child-pid\": 1, \"pid-namespace\": 2}", "duplicate field `child-pid`"},
      {"{\"child-pid\": 1}", "missing field `pid-namespace`"},
      {"{\"pid-namespace\": 1}", "missing field `child-pid`"},
      {"{\"child-pid\": -1, \"pid-namespace\": 2}", "invalid value: integer `-1`, expected u32"},
      {"{\"child-pid\": 4294967296, \"pid-namespace\": 2}",
       "invalid value: integer `4294967296`, expected u32"},
      {"{\"child-pid\": 1.5, \"pid-namespace\": 2}",
       "invalid type: floating point `1.5`, expected u32"},
      {"{\"child-pid\": 1e3, \"pid-namespace\": 2}",
       "invalid type: floating point `1000.0`, expected u32"},
      {"{\"child-pid\": null, \"pid-namespace\": 2}", "invalid type: null, expected u32"},
      {"{\"child-pid\": 1, \"pid-namespace\": \"x\"}", "invalid type: string \"x\", expected u64"},
      {"{\"child-pid\": 1, \"pid-namespace\": 2, \"net-namespace\": true}",
       "invalid type: boolean `true`, expected u64"},
      {"{\"child-pid\": {}, \"pid-namespace\": 2}", "invalid type: map, expected u32"},
      {"[[1], 2, null, null, null, null, null]", "invalid type: sequence, expected u32"},
      {"5", "invalid type: integer `5`, expected struct Receipt"},
      {"\"ok\"\n", "invalid type: string \"ok\", expected struct Receipt"},
      {"null", "invalid type: null, expected struct Receipt"},
      {"{\"child-pid\": 1, \"pid-namespace\": 2} {}", "trailing characters"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto receipt = parse_receipt(text);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), expected);
    // Errors about types and fields must carry a position too, not just syntax errors.
    EXPECT_TRUE(receipt.error().position());
  }
}

TEST(ParseReceipt, SyntaxErrorsAndPositions) {
  // Besides broken syntax, the list holds empty input, a number too large for a double (1e400) and
  // a byte that is not UTF-8.
  for (std::string_view text :
       {"\n", "{", "{\"child-pid\": 1,}", "{'a': 1}", "[1 2]", "", "[1e400]", "\xff"}) {
    SCOPED_TRACE(text);
    auto receipt = parse_receipt(text);
    ASSERT_FALSE(receipt);
    EXPECT_FALSE(receipt.error().text().empty());
    // The JSON library starts its exception texts with this tag; it must not reach our messages.
    EXPECT_EQ(receipt.error().text().find("json.exception"), std::string::npos);
  }
  EXPECT_EQ(parse_receipt("\n").error().position(), (JsonPosition{2, 0}));
  auto dup = parse_receipt("{\"child-pid\": 1,\n \"child-pid\": 2}");
  // Column 12 is the closing quote of the second key: one space, the opening quote, then nine
  // letters in columns 3 to 11.
  EXPECT_EQ(dup.error().message(), "duplicate field `child-pid` at line 2 column 12");
}

// A stat line whose command name holds the separators the parser must not be fooled by.
std::string stat_line(std::string_view comm, std::string_view state, std::string_view ppid,
                      std::string_view start_time, int fields_after = 32) {
  std::string text = fmt::format("4242 ({}) {} {}", comm, state, ppid);
  // State and ppid are values 1 and 2 after the name; seventeen zeros make 19, so the start time
  // is the 20th value.
  for (int i = 0; i < 17; ++i) text += " 0";
  text += fmt::format(" {}", start_time);
  for (int i = 0; i < fields_after; ++i) text += " 7";
  return text + "\n";
}

TEST(ProcessStat, ParsesFieldsPastAnyCommandName) {
  // The name must be taken to end at the last ") " of the line. With "a) (b" the line begins "4242
  // (a) (b) S 17", and a cut at the first ") " would read "(b)" as the state.
  for (std::string_view comm : {"bwrap", "a) (b", "with space", ") ", "))"}) {
    SCOPED_TRACE(comm);
    auto stat = parse_process_stat(stat_line(comm, "S", "17", "123456789012"));
    ASSERT_TRUE(stat) << stat.error().debug();
    EXPECT_EQ(stat->pid, 4242);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 17);
    EXPECT_EQ(stat->start_time, 123456789012u);
  }
  // Exactly twenty values after the name are enough.
  EXPECT_TRUE(parse_process_stat(stat_line("x", "Z", "1", "5", 0)));

  const std::string refused[] = {
      "4242 bwrap S 17",                                  // no " ("
      "4242 (bwrap S 17 0 0",                             // no ") "
      stat_line("x", "SS", "17", "1"),                    // state of two bytes
      stat_line("x", "S", "-", "1"),                      // ppid not a number
      stat_line("x", "S", "17", "-1"),                    // start time negative
      stat_line("x", "S", "2147483648", "1"),             // ppid beyond 32 bits
      "42x (a) S 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 9",  // pid not a number
      "42 (a) S 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",     // nineteen values
      stat_line("\xff", "S", "17", "1"),                  // not UTF-8
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    auto stat = parse_process_stat(text);
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error().kind(), WorkerError::Kind::InvalidResponse);
  }
}

TEST(ProcessStat, NspidLine) {
  EXPECT_TRUE(nspid_is_one("Name:\tworker\nNSpid:\t4242\t1\nNSpgid:\t9\n"));
  EXPECT_TRUE(nspid_is_one("NSpid:  9  3 \t 1\r\nNSpid:\t2\n"));  // the first line counts
  EXPECT_FALSE(nspid_is_one("NSpid:\t4242\n"));                   // only the outer id
  // The last value is compared as a whole, so 11 does not pass for 1.
  EXPECT_FALSE(nspid_is_one("NSpid:\t4242\t11\n"));
  EXPECT_FALSE(nspid_is_one("NSpid:\n"));
  EXPECT_FALSE(nspid_is_one("Name:\tworker\nPid:\t1\n"));
  EXPECT_FALSE(nspid_is_one("NSpid:\t1\xff\n"));
}

// A file of the given size that is unlinked as soon as it is open, so it vanishes with its
// descriptor and leaves nothing in /tmp.
class TempFile {
 public:
  explicit TempFile(std::size_t size) {
    // Must be a writable array, since mkostemp replaces the X's in place.
    char name[] = "/tmp/marvek-proc-XXXXXX";
    fd_ = UniqueFd(::mkostemp(name, O_CLOEXEC));
    ::unlink(name);
    const std::string bytes(size, 'a');
    // Leaves the offset at the end of the file, so a reader gets the bytes only if it seeks back
    // to 0 first.
    EXPECT_TRUE(write_all(fd_.get(), as_bytes(bytes)));
  }
  int get() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

TEST(ProcessStat, ReadsTheWholeFileFromItsStartUnderTheCap) {
  UniqueFd self(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(self);
  auto first = read_process_stat(self.get());
  auto second = read_process_stat(self.get());  // the same descriptor, read again from 0
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->pid, ::getpid());
  EXPECT_EQ(first->ppid, ::getppid());
  EXPECT_EQ(first->start_time, second->start_time);

  // The temporary TempFile lives until the end of the full expression, so its descriptor stays
  // open during the read.
  EXPECT_EQ(read_proc_file(TempFile(16'384).get())->size(), 16'384u);
  // Both sides of the range: an empty file, one byte past the cap, and a size well beyond it.
  for (std::size_t size : {std::size_t{0}, std::size_t{16'385}, std::size_t{20'000}}) {
    auto read = read_proc_file(TempFile(size).get());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), WorkerError::Kind::InvalidResponse);
  }
}

TEST(VerifyConfinement, RefusesWhatIsNotAConfinedChild) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const std::uint64_t own = own_pid_namespace();
  // 3,000,000,000 fits the receipt's u32 but is negative as a signed 32-bit pid. 2,147,483,647 is
  // the largest positive one and far above any pid Linux hands out, so it passes the range check
  // and fails at /proc, hence Io. In the row where the started process is this process itself, the
  // parent found in its stat file does not match.
  const struct {
    const char* name;
    std::uint32_t started;
    Receipt receipt;
    WorkerError::Kind kind;
  } cases[] = {
      {"child-pid 0", parent, lean_receipt(0, own), WorkerError::Kind::InvalidResponse},
      {"child-pid negative as signed", parent, lean_receipt(3'000'000'000u, own),
       WorkerError::Kind::InvalidResponse},
      {"pid-namespace 0", parent, lean_receipt(pid, 0), WorkerError::Kind::InvalidResponse},
      {"not a child of the started process", pid, lean_receipt(pid, own),
       WorkerError::Kind::InvalidResponse},
      {"namespace differs from the receipt", parent, lean_receipt(pid, own + 1),
       WorkerError::Kind::InvalidResponse},
      // Every other check passes: this process is a child of its parent in the receipt's
      // namespace, but that namespace is the desktop's own.
      {"the desktop's own namespace", parent, lean_receipt(pid, own),
       WorkerError::Kind::InvalidResponse},
      {"no such process", parent, lean_receipt(2'147'483'647u, own), WorkerError::Kind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = verify_confinement(c.started, c.receipt);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().kind(), c.kind) << fd.error().debug();
  }
}

// A status stream made of a pipe, without any process behind it.
struct StatusPipe {
  StatusPipe() {
    auto pipe = make_pipe().value();
    confinement.status = std::move(pipe.read);
    // The parent's pid, so that a receipt naming this process describes a true child of the
    // "started" process.
    confinement.child_pid = static_cast<std::uint32_t>(::getppid());
    writer = std::move(pipe.write);
  }
  void write(std::string_view text) { ASSERT_TRUE(write_all(writer.get(), as_bytes(text))); }
  // Returns what is still unread in the pipe. The writer is closed first, because a pipe reports
  // end of stream only once no write end is open; nothing can be written after this call.
  std::string rest() {
    writer.reset();
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(confinement.status.get(), buffer, sizeof buffer);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The confinement is passed by reference, so a test can look at its flags and descriptors
  // afterwards.
  Result<void, WorkerError> await(Timings timings = {}) {
    return run(await_receipt(confinement, timings));
  }

  Confinement confinement;
  // Held apart from the confinement so that a test decides when the stream ends: open means
  // silence, reset means end of stream.
  UniqueFd writer;
};

TEST(AwaitReceipt, ReadsExactlyOneLine) {
  StatusPipe s;
  // The first line is valid JSON but no receipt. The second must stay in the pipe, which shows
  // that the reader takes no byte past the line break.
  s.write("[1, 2]\n{\"exit-code\": 0}\n");
  auto result = s.await();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WorkerError::Kind::Json);
  EXPECT_EQ(result.error().json_error().text(),
            "invalid length 2, expected struct Receipt with 7 elements");
  EXPECT_EQ(s.rest(), "{\"exit-code\": 0}\n");
  // A failed parse still uses up the record, and no stat descriptor is kept.
  EXPECT_TRUE(s.confinement.receipt_taken);
  EXPECT_FALSE(s.confinement.confined);
}

TEST(AwaitReceipt, RecordIsAwaitedOnceAndNeedsItsParts) {
  StatusPipe twice;
  // An empty line fails in the parser, and this one attempt is enough to spend the record.
  twice.write("\n");
  EXPECT_EQ(twice.await().error().kind(), WorkerError::Kind::Json);
  twice.write("{\"child-pid\": 1, \"pid-namespace\": 2}\n");
  EXPECT_EQ(twice.await().error().kind(), WorkerError::Kind::InvalidResponse);
  EXPECT_EQ(twice.rest(), "{\"child-pid\": 1, \"pid-namespace\": 2}\n");  // nothing read

  StatusPipe no_pid;
  // Without the started process's pid there is nothing to check a receipt against, so the call
  // must fail before it reads.
  no_pid.confinement.child_pid.reset();
  no_pid.write("x\n");
  EXPECT_EQ(no_pid.await().error().kind(), WorkerError::Kind::InvalidResponse);
  EXPECT_EQ(no_pid.rest(), "x\n");

  Confinement no_stream;
  no_stream.child_pid = 1;
  EXPECT_EQ(run(await_receipt(no_stream)).error().kind(), WorkerError::Kind::InvalidResponse);
}

TEST(AwaitReceipt, LineLimitEndAndSilence) {
  StatusPipe longest;  // a newline as the 2,048th byte is still a line
  // The Json error shows that the line was accepted and reached the parser, which then found only
  // blanks.
  longest.write(std::string(2047, ' ') + "\n");
  auto result = longest.await();
  EXPECT_EQ(result.error().kind(), WorkerError::Kind::Json);

  StatusPipe endless;
  // Here the line break is byte 2,049. Reading stops after 2,048 bytes without one, and the break
  // is left in the pipe.
  endless.write(std::string(2048, ' ') + "\n");
  EXPECT_EQ(endless.await().error().kind(), WorkerError::Kind::InvalidResponse);
  EXPECT_EQ(endless.rest(), "\n");

  StatusPipe closed;
  closed.write("{");
  // End of stream inside a line is an Io error, unlike the open but silent stream below, which is
  // a Timeout.
  closed.writer.reset();
  result = closed.await();
  ASSERT_EQ(result.error().kind(), WorkerError::Kind::Io);
  EXPECT_EQ(result.error().io_error().kind(), IoErrorKind::UnexpectedEnd);

  StatusPipe silent;
  silent.write("{\"child-pid\"");  // an open stream that stops mid-line
  // Only the deadline is shortened; the other waits keep their defaults.
  result = silent.await(Timings{.receipt_deadline = 50ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WorkerError::Kind::Timeout);
  EXPECT_EQ(result.error().message(), "content worker exceeded its deadline");
}

TEST(AwaitReceipt, ARealReceiptOfThisProcessIsStillRefused) {
  // The line is read and parsed, and the check runs: this process is in the desktop's own
  // namespace.
  StatusPipe s;
  // Doubled braces are fmt's escape for a literal one.
  s.write(fmt::format("{{\"child-pid\": {}, \"pid-namespace\": {}}}\n", ::getpid(),
                      own_pid_namespace()));
  EXPECT_EQ(s.await().error().kind(), WorkerError::Kind::InvalidResponse);
}

TEST(DrainStatus, BoundedInBytesAndTime) {
  auto pending = make_pipe().value();
  // 3,000 bytes fit in a pipe's buffer, so the write finishes although nobody is reading yet.
  ASSERT_TRUE(write_all(pending.write.get(), as_bytes(std::string(3000, 'x'))));
  EXPECT_EQ(run(detail::drain_status(pending.read.get(), 1000ms)), 2048u);
  char rest[4096];
  // 3,000 less the 2,048 drained leaves 952.
  EXPECT_EQ(::read(pending.read.get(), rest, sizeof rest), 952);

  auto ended = make_pipe().value();
  ASSERT_TRUE(write_all(ended.write.get(), as_bytes("abc")));
  ended.write.reset();
  EXPECT_EQ(run(detail::drain_status(ended.read.get(), 1000ms)), 3u);

  // The one real-time run of the limit: an open, silent stream is given up after 1 s.
  auto silent = make_pipe().value();
  // Taken before the drain starts. Only a lower bound is checked, since a busy machine may take
  // longer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(detail::drain_status(silent.read.get(), Timings{}.drain_limit)), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

}  // namespace
}  // namespace marvek::ipc::host::preview_lifecycle
