// The launcher, the process layer and the confinement receipt on this machine's real prlimit and
// bwrap, with the probe worker built beside this test.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/bytes.hpp"
#include "ipc/host/preview_lifecycle.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace marvek::sandbox {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace pl = ipc::host::preview_lifecycle;
using namespace std::chrono_literals;
using ipc::host::WorkerError;
using marvek::testing::children_of;
using marvek::testing::descendants;
using marvek::testing::gone_or_zombie;
using marvek::testing::process_state;
using marvek::testing::TempDir;

constexpr std::string_view kProbe = "marvek-test-probe";

// Blocks the calling thread until the coroutine has finished, on a context made for this one call.
// io.run() returns once no work is left, so the future is ready when get() is reached; an
// exception thrown in the task comes out of get().
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

fs::path probe_path() { return worker_path(kProbe).value(); }

// ---- Reading the probe ----------------------------------------------------------------------

// One line from the probe, or nothing when it ends or stays silent for 10 s (a broken test
// must not hang the whole run).
std::optional<std::string> read_line(int fd) {
  // Reads one byte at a time so that nothing after the newline is taken from the pipe; the next
  // call starts exactly at the following line. The 10 s limit therefore applies to the wait for a
  // byte, not to the whole line.
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Zero is a timeout and a negative value a failed poll; both are reported as no line.
    if (::poll(&p, 1, 10'000) <= 0) return std::nullopt;
    char c;
    // At end of file read returns 0, so an unfinished last line is dropped instead of being
    // returned as if it were complete.
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// What the probe says about itself, filled by report(). A key that the probe did not send leaves
// its field empty or zero.
struct Report {
  std::string argv0;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string fd2_at_start;
  std::vector<std::string> nspid;
  std::uint64_t pidns = 0;
  std::uint64_t netns = 0;
  std::string limit_as;
  std::string limit_cpu;
  std::string cwd;
  // Descriptor number to what it refers to, such as "/dev/null" or a name beginning with "pipe:".
  std::map<int, std::string> fds;
};

// The newline ends the command. A failed ASSERT returns from this helper alone; the calling test
// goes on, and ask() then ends in "<no answer>" or report() in nullopt.
void send(const SandboxedChild& child, std::string_view command) {
  ASSERT_TRUE(write_all(child.stdin.get(), as_bytes(std::string(command) + "\n")));
}

// A missing answer becomes ordinary text, so a comparison in a test fails with a readable message
// instead of throwing.
std::string ask(const SandboxedChild& child, std::string_view command) {
  send(child, command);
  return read_line(child.stdout.get()).value_or("<no answer>");
}

// Collects "key value" lines until "end". If the probe ends or falls silent before that, the
// result is nullopt rather than a half-filled report.
std::optional<Report> report(const SandboxedChild& child) {
  send(child, "report");
  Report r;
  for (;;) {
    auto line = read_line(child.stdout.get());
    if (!line) return std::nullopt;
    if (*line == "end") return r;
    // Split at the first space alone, so that values keep their own: "arg two words" gives the key
    // "arg" and the value "two words". A line without a space is a key with an empty value.
    const auto space = line->find(' ');
    const std::string key = line->substr(0, space);
    const std::string value = space == std::string::npos ? "" : line->substr(space + 1);
    if (key == "argv0") r.argv0 = value;
    if (key == "arg") r.args.push_back(value);
    if (key == "env") r.env.push_back(value);
    if (key == "fd2-at-start") r.fd2_at_start = value;
    if (key == "pidns") r.pidns = std::stoull(value);
    if (key == "netns") r.netns = std::stoull(value);
    if (key == "limit-as") r.limit_as = value;
    if (key == "limit-cpu") r.limit_cpu = value;
    if (key == "cwd") r.cwd = value;
    if (key == "nspid") {
      // One entry per word, so a process seen from nested pid namespaces would give several
      // entries and fail a comparison with a single one.
      std::istringstream words(value);
      for (std::string w; words >> w;) r.nspid.push_back(w);
    }
    if (key == "fd") {
      // The value holds a second pair: "2 /dev/null" is stored as fds[2] = "/dev/null".
      const auto sep = value.find(' ');
      r.fds[std::stoi(value.substr(0, sep))] = value.substr(sep + 1);
    }
  }
}

// ---- Processes of this test ------------------------------------------------------------------

std::uint64_t own_namespace(const char* which) {
  // stat follows the link to the namespace itself, whose inode number identifies it. Equal numbers
  // here and in the probe's report mean a shared namespace.
  struct stat st {};
  EXPECT_EQ(::stat((std::string("/proc/self/ns/") + which).c_str(), &st), 0);
  return st.st_ino;
}

// Waits up to 10 s for `done` to hold.
template <class F>
bool eventually(F done) {
  // 1000 rounds of 10 ms make the 10 s; time spent inside `done` comes on top.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the last sleep, for a condition that came true during it.
  return done();
}

std::vector<pid_t> children_of_this_process() { return children_of(::getpid()); }

// A zombie counts as ended, because it runs no more code and reaping it may be up to another
// process. An empty list gives true.
bool all_gone_or_zombie(const std::vector<pid_t>& pids) {
  return std::all_of(pids.begin(), pids.end(), gone_or_zombie);
}

// ---- Whether this machine can sandbox at all ------------------------------------------------

// Runs the probe under the math kind once; on failure, bwrap's own words.
const std::optional<std::string>& sandbox_unavailable() {
  // A function-local static: the trial sandbox is started on the first call, and later calls
  // return the stored answer. nullopt means that sandboxes work here.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    auto command = build_command(probe_path(), spec::Math{});
    if (!command) return command.error().message();
    // stderr has to be a pipe here, since the failure branch below reads its explanation from it.
    auto child = spawn_piped(*command, Stderr::Pipe);
    if (!child) return child.error().message();
    const std::string answer = ask(*child, "open-fd");
    // Compared by prefix because the descriptor number does not matter for this check.
    if (answer.starts_with("opened")) {
      child->stdin.reset();
      run(stop_child(child->child));
      return std::nullopt;
    }
    // Ownership of the pipe moves to `err`. The loop below ends at end of file or after 10 s of
    // silence, so a sandbox that hangs cannot block it forever.
    UniqueFd err = child->child.take_stderr();
    std::string text;
    while (auto line = read_line(err.get())) text += *line + " ";
    run(stop_child(child->child));
    return "bwrap cannot build a sandbox here: " + text;
  }();
  return reason;
}

// Tests that need a working bwrap. Where none can be built they are skipped, and after each test
// no child of this process may remain.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the trial run, which starts this same file: a probe that was not built must
    // fail the test and not pass for a machine without sandbox support.
    ASSERT_TRUE(fs::exists(probe_path())) << probe_path();
    if (sandbox_unavailable()) GTEST_SKIP() << *sandbox_unavailable();
  }
  void TearDown() override {
    // Polled, because a dropped child is reaped in the background and may still be listed for a
    // moment after the test body has ended.
    EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }))
        << "a child of the test was left behind";
  }
};

// ---- Every kind under the real sandbox --------------------------------------------------------

class Listener {
 public:
  // The port in `addr` stays zero, so the kernel picks a free one at bind; getsockname reads it
  // back, and ntohs turns it into host byte order.
  Listener() {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Nobody calls accept. The kernel completes connections into the backlog, which is enough for
    // a probe's connect to succeed.
    EXPECT_EQ(::listen(fd_.get(), 16), 0);
    EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// The worker's part of the command line: everything after "--", "/worker".
std::vector<std::string> worker_part(const Command& command) {
  const auto& a = command.args;
  // Searched from the end, so an earlier "--" belonging to the launchers does not matter. With
  // {..., "--", "/worker", "--render", "two words"} the result is {"--render", "two words"}. The
  // index stops at 1, which keeps a[i - 1] valid.
  for (std::size_t i = a.size(); i-- > 1;) {
    if (a[i - 1] == "--" && a[i] == "/worker") return {a.begin() + i + 1, a.end()};
  }
  return {};
}

// The variables the command line sets with --setenv, as NAME=value.
std::vector<std::string> set_variables(const Command& command) {
  std::vector<std::string> env;
  const auto& a = command.args;
  // Written as i + 2 < size, since size - 2 would wrap around for a list shorter than two.
  for (std::size_t i = 0; i + 2 < a.size(); ++i) {
    if (a[i] == "--setenv") env.push_back(a[i + 1] + "=" + a[i + 2]);
  }
  return env;
}

// Runs the same checks over the list of specs: start, receipt where the kind has one, the probe's
// report, attempts to connect and write, then the stop. The expected values come from
// kind_limits() and the built command, so a changed limit needs no change here.
TEST_F(Sandbox, EveryKindStartsConfinedWithItsLimitsBindsAndArguments) {
  TempDir data;
  TempDir offer;
  std::ofstream(offer.path() / "offer.txt") << "offered";
  const Listener host_listener;
  const std::uint64_t own_pidns = own_namespace("pid");
  const std::uint64_t own_netns = own_namespace("net");

  const std::vector<SandboxSpec> specs = {
      spec::Preview{},
      spec::Preview{true},
      spec::Content{5, {"--render", "two words"}},
      spec::Math{},
      spec::Update{false},
      spec::Update{true},
      spec::MusicbotCodec{"opus"},
      spec::VideoEncode{},
      spec::VideoCapture{true, 7},
      spec::VideoScreen{false},
      spec::VideoScreen{true},
      spec::VideoDecode{true},
      spec::Rtc{},
      spec::CallKeys{},
      spec::Storage{data.path()},
      spec::Crypto{data.path()},
      spec::Media{},
      spec::CallAudio{},
      spec::Transfer{},
      spec::Transfer{offer.path() / "offer.txt"},
  };
  for (const auto& spec : specs) {
    SCOPED_TRACE(std::string(kind_name(spec)));
    const KindLimits limits = kind_limits(spec);
    auto command = build_command(probe_path(), spec);
    ASSERT_TRUE(command) << command.error().debug();
    // The status record arrives over descriptor 2, so the kinds that have one need a pipe there;
    // for the others it goes to the null device.
    auto child = spawn_piped(*command, limits.status_record ? Stderr::Pipe : Stderr::Null);
    ASSERT_TRUE(child) << child.error().debug();
    const pid_t sandbox_pid = child->child.id().value();

    auto confinement = pl::Confinement::take_from(child->child);
    // Without a status record there is no Confinement to take, and the child is later stopped with
    // stop_child() instead of shutdown().
    ASSERT_EQ(confinement.has_value(), limits.status_record);
    if (confinement) {
      auto verified = run(pl::await_receipt(*confinement));
      ASSERT_TRUE(verified) << verified.error().debug();
      EXPECT_TRUE(confinement->confined);
    }

    auto seen = report(*child);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->argv0, "/worker");
    // Compared as a list, which shows that an argument with a space, such as "two words", arrives
    // as one argument.
    EXPECT_EQ(seen->args, worker_part(*command));
    // bwrap adds PWD for the folder it changes into.
    auto expected_env = set_variables(*command);
    expected_env.push_back("PWD=/tmp");
    EXPECT_THAT(seen->env, ::testing::UnorderedElementsAreArray(expected_env));
    // A resource limit has a soft and a hard value and both must be equal: a limit of 4096 would
    // read "4096 4096".
    EXPECT_EQ(seen->limit_as, fmt::format("{0} {0}", limits.address_space));
    EXPECT_EQ(seen->limit_cpu, limits.cpu_seconds ? fmt::format("{0} {0}", *limits.cpu_seconds)
                                                  : std::string("unlimited unlimited"));
    EXPECT_EQ(seen->cwd, "/tmp");
    EXPECT_NE(seen->pidns, own_pidns);
    // Its /proc is the sandbox's own: only the namespace's pids are known there.
    EXPECT_EQ(seen->nspid, std::vector<std::string>{"2"});
    // Exactly the three standard descriptors, descriptor 2 on the null device even where bwrap
    // closed it for its status record.
    ASSERT_EQ(seen->fds.size(), 3u);
    EXPECT_EQ(seen->fds[2], "/dev/null");
    if (limits.status_record) {
      EXPECT_EQ(seen->fd2_at_start, "closed");
    }
    // open() returns the lowest free number, so 3 confirms that 0, 1 and 2 are taken and nothing
    // above them was inherited.
    EXPECT_EQ(ask(*child, "open-fd"), "opened 3");

    const bool networked = kind_of(spec) == SandboxKind::Transfer;
    // Comparing two booleans checks both directions: Transfer must share the host's network
    // namespace, and the other kinds must not.
    EXPECT_EQ(seen->netns == own_netns, networked);
    // In a network namespace of its own the probe reaches a different loopback, where nothing
    // listens on this port, hence the refusal.
    EXPECT_EQ(ask(*child, fmt::format("connect {}", host_listener.port())),
              networked ? "connect ok" : "connect ECONNREFUSED");

    const bool has_data =
        kind_of(spec) == SandboxKind::Storage || kind_of(spec) == SandboxKind::Crypto;
    // Storage and Crypto share this folder. Without the removal, the file written under Storage
    // would satisfy the existence check for Crypto. Removing a file that is not there is no error.
    fs::remove(data.path() / "written");
    EXPECT_EQ(ask(*child, "write /data/written"), has_data ? "write ok" : "write ENOENT");
    // Looks from the host's side, which shows that /data is this very folder and not a private
    // copy inside the sandbox.
    EXPECT_EQ(fs::exists(data.path() / "written"), has_data);
    EXPECT_EQ(ask(*child, "write /worker"), "write EROFS");
    EXPECT_EQ(ask(*child, "write /usr/lib/written"), "write EROFS");
    EXPECT_EQ(ask(*child, "write /tmp/written"), "write ok");
    // std::get is reached only after get_if has confirmed the type; it would throw for another
    // kind. Of the two Transfer specs, just the one with an offer has an input.
    if (std::get_if<spec::Transfer>(&spec) && std::get<spec::Transfer>(spec).input) {
      EXPECT_EQ(ask(*child, "write /input"), "write EROFS");
    }

    // Taken while the sandbox is running, since its descendants can no longer be found from its
    // pid once it has ended. The two are bwrap's inner process, which is pid 1 in the namespace,
    // and the worker as pid 2.
    const auto confined = descendants(sandbox_pid);
    EXPECT_EQ(confined.size(), 2u);
    if (confinement) {
      // The confinement is moved into shutdown and must not be used afterwards.
      run(pl::shutdown(std::move(*confinement), child->child));
    } else {
      run(stop_child(child->child));
    }
    ASSERT_TRUE(child->child.try_wait());
    // Stricter than the check on the descendants below: a zombie would still have a state, so this
    // demands that the process was reaped.
    EXPECT_FALSE(process_state(sandbox_pid)) << "the sandbox process was not reaped";
    EXPECT_TRUE(eventually([&] { return all_gone_or_zombie(confined); }));
  }
}

// ---- Start and stop ----------------------------------------------------------------------------

TEST_F(Sandbox, StopKillsAWorkerThatIgnoresSignalsAndReapsIt) {
  auto child = spawn_worker(spec::Preview{}, probe_path());
  ASSERT_TRUE(child) << child.error().debug();
  auto confinement = pl::Confinement::take_from(child->child).value();
  ASSERT_TRUE(run(pl::await_receipt(confinement)));
  // The answer is awaited before the stop, so the signals are known to be ignored by then.
  EXPECT_EQ(ask(*child, "hang"), "hanging");  // every catchable signal ignored from now on

  // Read before shutdown, because id() is empty once the child has been reaped.
  const pid_t sandbox_pid = child->child.id().value();
  run(pl::shutdown(std::move(confinement), child->child));
  const auto status = child->child.try_wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled());
  EXPECT_EQ(status->signal(), SIGKILL);
  // After reaping, the kernel may give the number to an unrelated process, so the child must no
  // longer offer it as a target.
  EXPECT_FALSE(child->child.id());
  EXPECT_FALSE(process_state(sandbox_pid));
}

TEST_F(Sandbox, StopAfterExitSendsNoSignal) {
  auto child = spawn_worker(spec::Rtc{}, probe_path());
  ASSERT_TRUE(child);
  send(*child, "exit 3");
  const ExitStatus status = run(child->child.wait());
  // The child has already been reaped by wait(), so this stop must return without changing the
  // stored status, which try_wait() still hands out below.
  run(stop_child(child->child));
  EXPECT_EQ(child->child.try_wait(), status);
  EXPECT_TRUE(status.exited());
  EXPECT_EQ(status.code(), 3);  // bwrap passes the worker's status on
}

TEST_F(Sandbox, ADroppedWorkerIsKilledAndReaped) {
  // Declared outside the block so that the pids outlive the child, whose destruction at the
  // closing brace is what is being tested.
  pid_t sandbox_pid = 0;
  std::vector<pid_t> confined;
  {
    auto child = spawn_worker(spec::Media{}, probe_path());
    ASSERT_TRUE(child);
    auto confinement = pl::Confinement::take_from(child->child).value();
    ASSERT_TRUE(run(pl::await_receipt(confinement)));
    // A full report proves that the worker itself is running; counting earlier could miss a
    // process that had not been forked yet.
    auto seen = report(*child);
    ASSERT_TRUE(seen);
    sandbox_pid = child->child.id().value();
    confined = descendants(sandbox_pid);
    ASSERT_EQ(confined.size(), 2u);
  }
  // The sandbox process must vanish altogether, not just become a zombie, since this process is
  // its parent and has to reap it.
  EXPECT_TRUE(eventually([&] { return !process_state(sandbox_pid); }));
  EXPECT_TRUE(eventually([&] { return all_gone_or_zombie(confined); }));
}

// The sandbox forks its inner process at once; a kill in the first milliseconds must reach that
// process too, before it has asked to die with its parent.
TEST_F(Sandbox, AWorkerKilledDuringItsStartLeavesNothingBehind) {
  // Orphans come to this process instead of pid 1, so that the test can see them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // 41 rounds, from 0 to 20 ms in steps of 0.5 ms, so that the kill falls at different points of
  // the start.
  for (int delay_us = 0; delay_us <= 20'000; delay_us += 500) {
    auto child = spawn_worker(spec::Preview{}, probe_path());
    ASSERT_TRUE(child) << child.error().debug();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    run(stop_child(child->child));
  }
  // Whatever was adopted is either gone already or must end by itself, having been killed.
  const bool none_left = eventually([] {
    for (pid_t orphan : children_of_this_process()) {
      // Zombies are reaped as the list is walked. The first orphan that is still alive ends this
      // attempt, and eventually() tries again 10 ms later.
      if (process_state(orphan) != 'Z') return false;
      ::waitpid(orphan, nullptr, 0);
    }
    return true;
  });
  // Survivors are killed and reaped before the verdict, so a failure here does not also leave
  // processes behind for the tests that follow.
  std::vector<pid_t> left = children_of_this_process();
  for (pid_t orphan : left) {
    ::kill(orphan, SIGKILL);
    ::waitpid(orphan, nullptr, 0);
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  EXPECT_TRUE(none_left) << left.size() << " processes outlived their sandbox";
}

TEST_F(Sandbox, SpawnFailuresLeaveNothingRunning) {
  TempDir dir;
  // build_command() accepts the file because it exists, so the failure shows up only when the
  // child is to be executed, as PermissionDenied.
  std::ofstream(dir.path() / "prlimit") << "#!/bin/sh\n";  // a regular file, not executable
  OverlayHost host;
  host.set_program_dir(dir.path().string());
  auto command = build_command(probe_path(), spec::Math{}, host);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, (dir.path() / "prlimit").string());
  auto child = spawn_piped(*command, Stderr::Null);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().kind(), SandboxError::Kind::Io);
  EXPECT_EQ(child.error().io_error().kind(), IoErrorKind::PermissionDenied);

  fs::remove(dir.path() / "prlimit");
  // prlimit now resolves to the real helper, which leaves bwrap as the one that cannot be found.
  fs::create_symlink(find_sandbox_helper("prlimit").value(), dir.path() / "prlimit");
  host.set_env("PATH", "");
  auto missing = spawn_worker(spec::Preview{}, probe_path(), host);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "required sandbox helper bwrap is unavailable");
  // Asked once, without eventually(): a failed start must have cleaned up by the time it returns.
  EXPECT_TRUE(children_of_this_process().empty());
}

// ---- The process layer alone -------------------------------------------------------------------

TEST(Process, ChildGetsOnlyItsStandardDescriptorsAndItsEnvironment) {
  // Descriptors that this process opened without close-on-exec.
  const UniqueFd leaky(::open("/dev/null", O_RDONLY));
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  const UniqueFd leaky_read(raw[0]);
  const UniqueFd leaky_write(raw[1]);
  ASSERT_GE(leaky.get(), 0);

  // The probe is started directly, without prlimit or bwrap, so what it reports is the work of
  // spawn_piped() alone.
  const Command command{probe_path().string(), {"one"}, {"A=1", "B=two words"}};
  auto child = spawn_piped(command, Stderr::Pipe);
  ASSERT_TRUE(child) << child.error().debug();
  auto seen = report(*child);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->args, std::vector<std::string>{"one"});
  EXPECT_EQ(seen->env, (std::vector<std::string>{"A=1", "B=two words"}));
  // The three descriptors opened above would be counted on top of these if they were passed on.
  EXPECT_EQ(seen->fds.size(), 3u);
  EXPECT_EQ(seen->fd2_at_start, "open");
  EXPECT_THAT(seen->fds[2], ::testing::StartsWith("pipe:"));
  run(stop_child(child->child));
}

TEST(Process, ExitIsObservedOnTheRuntimeAndAWaitCanBeAbandoned) {
  auto child = spawn_piped(Command{probe_path().string(), {}, {}}, Stderr::Null);
  ASSERT_TRUE(child);
  // A wait that loses a race with a timer leaves the child running.
  const bool timer_won = run([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    // The || operator finishes with whichever side completes first and cancels the other. Index 0
    // is the exit, index 1 the timer.
    auto first = co_await (child->child.wait() || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  }());
  EXPECT_TRUE(timer_won);
  // An empty result means the child is still running: cancelling the wait neither killed nor
  // reaped it.
  EXPECT_FALSE(child->child.try_wait());

  // Two threads run the context, as in the desktop; the exit wakes the waiter.
  asio::io_context io;
  // Spawned before the second thread starts, so the context has work and neither run() call can
  // return early.
  auto future = asio::co_spawn(io, child->child.wait(), asio::use_future);
  std::thread second([&] { io.run(); });
  send(*child, "exit 7");
  io.run();
  second.join();
  const ExitStatus status = future.get();
  EXPECT_TRUE(status.exited());
  EXPECT_EQ(status.code(), 7);
  EXPECT_EQ(child->child.try_wait(), status);
}

TEST(Process, AContextTornDownAsItsChildExitsIsLeftAlone) {
  // The reaper must not touch a context that another thread is destroying: end contexts with a
  // wait pending at about the moment their children exit.
  for (int round = 0; round < 200; ++round) {
    auto child = spawn_piped(Command{"/bin/true", {}, {}}, Stderr::Null);
    ASSERT_TRUE(child);
    {
      asio::io_context io;
      asio::co_spawn(io, child->child.wait(), asio::detached);
      // Runs the coroutine up to where it suspends, without blocking, so that the wait is
      // registered before the context is destroyed.
      io.poll();
      // Delays of 0 to 950 µs in steps of 50: rounds 7 and 27 both sleep 350 µs. Over 200 rounds
      // each delay is used ten times.
      std::this_thread::sleep_for(std::chrono::microseconds(round % 20 * 50));
    }
    // Losing its waiter must not cost the child its reaping; the exit status is still recorded.
    EXPECT_TRUE(eventually([&] { return child->child.try_wait().has_value(); }));
  }
}

TEST(Process, ADroppedChildIsReapedWithoutAnyoneWaiting) {
  pid_t pid = 0;
  {
    auto child = spawn_piped(Command{probe_path().string(), {}, {}}, Stderr::Null);
    ASSERT_TRUE(child);
    pid = child->child.id().value();
    // With catchable signals ignored, a polite request to end would have no effect, so dropping
    // the child has to kill it.
    EXPECT_EQ(ask(*child, "hang"), "hanging");
  }
  EXPECT_TRUE(eventually([&] { return !process_state(pid); }));
}

// ---- Receipts from sandboxes that lie
// ------------------------------------------------------------

// These need prlimit and the probe only: the lying sandbox is the probe itself.
class FakeSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(probe_path())) << probe_path();
    // Without prlimit the launcher cannot start even the fake, so the test is skipped rather than
    // failed.
    if (auto prlimit = find_sandbox_helper("prlimit"); !prlimit) {
      GTEST_SKIP() << prlimit.error().message();
    }
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }))
        << "a child of the test was left behind";
  }
};

// A folder holding a bwrap script that runs the probe in one of its lying roles; prlimit is the
// machine's.
class FakeBwrap {
 public:
  // For "line" and "[1, 2]" the script runs the probe with: fake-bwrap line '[1, 2]' "$@". The
  // text stands in single quotes and so must not contain one. exec replaces the shell, so no extra
  // process stands between the launcher and the fake.
  explicit FakeBwrap(std::string_view scenario, std::string_view text = {}) {
    std::string script =
        fmt::format("#!/bin/sh\nexec '{}' fake-bwrap {}", probe_path().string(), scenario);
    if (!text.empty()) script += fmt::format(" '{}'", text);
    script += " \"$@\"\n";
    const fs::path bwrap = dir_.path() / "bwrap";
    // The temporary stream closes the file at the end of this statement; a script still open for
    // writing could not be executed.
    std::ofstream(bwrap) << script;
    fs::permissions(bwrap, fs::perms::owner_all);
    host_.set_program_dir(dir_.path().string());
    host_.set_env("PATH", "/usr/bin:/bin");
  }

  Result<SandboxedChild, SandboxError> start() {
    return spawn_worker(spec::Preview{}, probe_path(), host_);
  }

 private:
  TempDir dir_;
  OverlayHost host_;
};

// One lie and the refusal it must meet. The pointers own nothing, so the strings behind them must
// outlive the table; an empty text adds no argument to the script.
struct Refusal {
  const char* scenario;
  const char* text;
  WorkerError::Kind kind;
  const char* message;
};

TEST_F(FakeSandbox, ForgedReceiptsAreRefusedWithTheirTexts) {
  const std::string invalid =
      "content worker returned an invalid response or exited unsuccessfully";
  // The JSON columns count from 1 and name the last character read: "[1, 2]" has 6 characters, and
  // in the -5 case the digit 5 is the 16th. A child-pid of 0 is valid JSON for the record, so it
  // is refused as an invalid response instead of a parse error.
  const Refusal cases[] = {
      {"own-ns", "", WorkerError::Kind::InvalidResponse, invalid.c_str()},
      {"self", "", WorkerError::Kind::InvalidResponse, invalid.c_str()},
      {"not-pid-1", "", WorkerError::Kind::InvalidResponse, invalid.c_str()},
      {"endless", "", WorkerError::Kind::InvalidResponse, invalid.c_str()},
      {"eof-brace", "", WorkerError::Kind::Io, "unexpected end of file"},
      {"silent", "", WorkerError::Kind::Timeout, "content worker exceeded its deadline"},
      {"line", "[1, 2]", WorkerError::Kind::Json,
       "invalid length 2, expected struct Receipt with 7 elements at line 1 column 6"},
      {"line", "{\"child-pid\": 5, \"pid-namespace\": 6, \"pid\": 7}", WorkerError::Kind::Json,
       "unknown field `pid`, expected one of `child-pid`, `pid-namespace`, `mnt-namespace`, "
       "`cgroup-namespace`, `ipc-namespace`, `net-namespace`, `uts-namespace` at line 1 column "
       "42"},
      {"line", "{\"child-pid\": -5, \"pid-namespace\": 6}", WorkerError::Kind::Json,
       "invalid value: integer `-5`, expected u32 at line 1 column 16"},
      {"line", "{\"child-pid\": 0, \"pid-namespace\": 6}", WorkerError::Kind::InvalidResponse,
       invalid.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.scenario, c.text));
    FakeBwrap fake(c.scenario, c.text);
    auto child = fake.start();
    ASSERT_TRUE(child) << child.error().debug();
    auto confinement = pl::Confinement::take_from(child->child).value();
    // A shorter deadline than the default, so that the silent case does not hold up the table.
    auto result = run(pl::await_receipt(confinement, pl::Timings{.receipt_deadline = 300ms}));
    ASSERT_FALSE(result);
    if (result.error().kind() == WorkerError::Kind::Json &&
        result.error().message().find("unsupported") != std::string::npos) {
      // Skipping returns from the whole test, so the remaining cases are not tried; the child is
      // dropped, and TearDown still checks that it is gone.
      GTEST_SKIP() << "no new pid namespace can be made here for the fake sandbox";
    }
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().debug();
    EXPECT_EQ(result.error().message(), c.message);
    // A refused receipt must leave the flag unset, and shutdown must still be able to stop a
    // sandbox that was never confirmed.
    EXPECT_FALSE(confinement.confined);
    run(pl::shutdown(std::move(confinement), child->child));
    EXPECT_TRUE(child->child.try_wait());
  }
}

TEST_F(FakeSandbox, ASilentSandboxTimesOutAfterFiveSeconds) {
  FakeBwrap fake("silent");
  auto child = fake.start();
  ASSERT_TRUE(child);
  auto confinement = pl::Confinement::take_from(child->child).value();
  // Taken after the start, so that the time needed to launch does not count towards the five
  // seconds. Only a lower bound is checked, as a busy machine can take longer.
  const auto start = std::chrono::steady_clock::now();
  auto result = run(pl::await_receipt(confinement));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WorkerError::Kind::Timeout);
  run(pl::shutdown(std::move(confinement), child->child));
}

TEST_F(FakeSandbox, ShutdownWaitsForTheConfinedProcessButNotForever) {
  // A correct layout from the fake: its child is process 1 of a new namespace and dies with it.
  {
    FakeBwrap fake("confined");
    auto child = fake.start();
    ASSERT_TRUE(child);
    auto confinement = pl::Confinement::take_from(child->child).value();
    auto result = run(pl::await_receipt(confinement));
    if (!result && result.error().message().find("unsupported") != std::string::npos) {
      GTEST_SKIP() << "no new pid namespace can be made here for the fake sandbox";
    }
    ASSERT_TRUE(result) << result.error().debug();
    // The pid follows a prefix of nine characters on the fake's first line.
    const pid_t confined = std::stoi(read_line(child->stdout.get()).value().substr(9));
    run(pl::shutdown(std::move(confinement), child->child));
    // Asked once, without eventually(): shutdown itself must have waited for the confined process
    // to end.
    EXPECT_TRUE(gone_or_zombie(confined));
  }
  // One that outlives its sandbox: shutdown gives up after its cap instead of hanging.
  FakeBwrap fake("confined-lingers");
  auto child = fake.start();
  ASSERT_TRUE(child);
  auto confinement = pl::Confinement::take_from(child->child).value();
  ASSERT_TRUE(run(pl::await_receipt(confinement)));
  const pid_t confined = std::stoi(read_line(child->stdout.get()).value().substr(9));
  // A kill reaches the sandbox's children, so the sandbox ends first, without its child.
  send(*child, "end");
  // Waiting for the sandbox's own exit first means that the time measured below is spent on the
  // confined process alone.
  EXPECT_TRUE(run(child->child.wait()).success());
  const auto start = std::chrono::steady_clock::now();
  run(pl::shutdown(std::move(confinement), child->child, pl::Timings{.gone_cap = 300ms}));
  // Returning sooner would mean that shutdown had not waited for the process that is still alive.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(child->child.try_wait());
  // Still there (sleeping, or running on a busy machine), not reaped by shutdown.
  EXPECT_FALSE(gone_or_zombie(confined));
  ::kill(confined, SIGKILL);  // ours: the test started it
  EXPECT_TRUE(eventually([&] { return gone_or_zombie(confined); }));
}

}  // namespace
}  // namespace marvek::sandbox
