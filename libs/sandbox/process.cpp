#include "sandbox/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace marvek::sandbox {

namespace asio = boost::asio;

bool ExitStatus::exited() const noexcept { return known() && WIFEXITED(raw_); }
int ExitStatus::code() const noexcept { return WEXITSTATUS(raw_); }
bool ExitStatus::signaled() const noexcept { return known() && WIFSIGNALED(raw_); }
int ExitStatus::signal() const noexcept { return WTERMSIG(raw_); }

namespace {
// Direct system calls: glibc 2.36 declares its pidfd wrappers without C linkage.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

// The whole text of a small /proc file; empty when it cannot be read.
std::string read_proc(const std::string& path) {
  std::string text;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Every number in a space-separated list.
std::vector<pid_t> parse_pids(std::string_view text) {
  std::vector<pid_t> pids;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    pid_t pid = 0;
    const auto [next, error] = std::from_chars(at, end, pid);
    if (error == std::errc()) pids.push_back(pid);
    at = next == at ? at + 1 : next;
  }
  return pids;
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  // The command name may hold anything; the state and the parent follow its last ") ".
  const auto close = stat.rfind(") ");
  if (close == std::string::npos) return -1;
  const std::vector<pid_t> rest = parse_pids(std::string_view(stat).substr(close + 4));
  return rest.empty() ? -1 : rest.front();
}

// The processes that the threads of `pid` have started and that are still its children.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::vector<pid_t> more =
        parse_pids(read_proc(tasks + "/" + entry->d_name + "/children"));
    children.insert(children.end(), more.begin(), more.end());
  }
  ::closedir(dir);
  return children;
}

// SIGKILL to each child of a live, unreaped `leader`. The pidfd holds whichever process has the
// number by then: it is the one meant while it is still the leader's child, as no one but the
// leader can reap it.
void kill_children(pid_t leader) {
  for (const pid_t child : children_of(leader)) {
    const UniqueFd fd(pidfd_open(child));
    if (fd && parent_of(child) == leader) (void)pidfd_send_signal(fd.get(), SIGKILL);
  }
}
}  // namespace

namespace detail {

struct ChildState {
  ChildState(pid_t p, UniqueFd fd, bool group) : pid(p), pidfd(std::move(fd)), own_group(group) {}

  const pid_t pid;
  const UniqueFd pidfd;
  // The child leads a process group of its own, which its helpers share until they leave it.
  const bool own_group;
  std::mutex mutex;
  std::optional<ExitStatus> status;  // set once, when reaped
  std::vector<int> waiters;          // eventfds of waiting coroutines

  std::optional<ExitStatus> peek() {
    std::lock_guard lock(mutex);
    return status;
  }

  // Reaps the process if it has exited. Only this function calls waitpid for the pid, and only
  // before the status is known, so a pid that the system has reused is never touched.
  std::optional<ExitStatus> reap_if_exited() {
    std::lock_guard lock(mutex);
    if (status) return status;
    int raw = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid, &raw, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::nullopt;
    status = rc == pid ? ExitStatus(raw) : ExitStatus::unknown();
    // Under the lock: a waiter unregisters under it before closing its descriptor.
    const std::uint64_t one = 1;
    for (const int wake : waiters) {
      [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }
    waiters.clear();
    return status;
  }
};

namespace {

// One thread for the whole process that polls the pidfds of every unreaped child and reaps each
// as soon as it exits, so no child outlives its handle as a zombie and waits need no signal
// handler. poll(2) is level-triggered, so an exit that happens before anyone waits is not lost.
class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: children may be dropped during static destruction.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void watch(std::shared_ptr<ChildState> state) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back(std::move(state));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::vector<std::shared_ptr<ChildState>> watched;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [](const auto& c) { return c->peek().has_value(); });
        watched = children_;
      }
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (const auto& child : watched) fds.push_back(pollfd{child->pidfd.get(), POLLIN, 0});
      // Without the wake-up descriptor, new children are picked up on the next round.
      if (::poll(fds.data(), fds.size(), wake_ ? -1 : 100) < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (fds[0].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
      }
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (fds[i + 1].revents != 0) watched[i]->reap_if_exited();
      }
      watched.clear();
    }
  }

  UniqueFd wake_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ChildState>> children_;
};

// A copy of `fd` at 3 or above, so that placing the copies on 0, 1 and 2 in the child cannot
// overwrite a source that happens to be one of those.
Result<UniqueFd, IoError> high_copy(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail(IoError::last_os_error());
  return UniqueFd(copy);
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* get() { return &attr_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

}  // namespace
}  // namespace detail

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->peek()) (void)kill();
    state_ = std::move(other.state_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (state_ && !state_->peek()) (void)kill();
}

std::optional<pid_t> ChildProcess::id() const {
  if (!state_ || state_->peek()) return std::nullopt;
  return state_->pid;
}

std::optional<ExitStatus> ChildProcess::try_wait() const {
  if (!state_) return std::nullopt;
  return state_->reap_if_exited();
}

Result<void, IoError> ChildProcess::kill() {
  if (!state_) return fail(IoError(IoErrorKind::InvalidInput, "no child process"));
  std::lock_guard lock(state_->mutex);
  if (state_->status) return {};
  // The sandbox forks before its inner process has asked to die with it: killing the leader
  // alone in that window would leave the inner process and the worker running, adopted by pid 1.
  // The inner process may have started a session of its own by then, out of the group, so the
  // leader's children are killed first, while it still holds them. The group is still ours
  // because its leader is not reaped.
  if (state_->own_group) {
    kill_children(state_->pid);
    (void)::kill(-state_->pid, SIGKILL);
  }
  if (pidfd_send_signal(state_->pidfd.get(), SIGKILL) != 0) {
    return fail(IoError::last_os_error());
  }
  return {};
}

asio::awaitable<ExitStatus> ChildProcess::wait() {
  const std::shared_ptr<detail::ChildState> state = state_;
  if (!state) co_return ExitStatus::unknown();
  if (auto status = state->reap_if_exited()) co_return *status;

  // The reaper wakes the coroutine through an eventfd, a plain system call, rather than through
  // an asio object: an asio call from that thread could touch the io_context's operations while
  // the context is being torn down on its own thread.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) throw boost::system::system_error(errno, boost::system::system_category());
  asio::posix::stream_descriptor woken(co_await asio::this_coro::executor, wake);
  {
    std::lock_guard lock(state->mutex);
    if (state->status) co_return *state->status;
    state->waiters.push_back(wake);
  }
  // Ends before the descriptor closes, so the reaper never writes to a closed or reused number.
  struct Unregister {
    detail::ChildState& state;
    int wake;
    ~Unregister() {
      std::lock_guard lock(state.mutex);
      std::erase(state.waiters, wake);
    }
  } unregister{*state, wake};
  // A read, unlike a readiness wait, also completes for a wake-up written before it started.
  std::uint64_t count = 0;
  co_await woken.async_read_some(asio::buffer(&count, sizeof count), asio::use_awaitable);
  std::lock_guard lock(state->mutex);
  co_return *state->status;
}

Result<ChildProcess, IoError> detail::spawn_child(const Command& command, int stdin_fd,
                                                  int stdout_fd, int stderr_fd, bool own_group) {
  const UniqueFd in = MARVEK_TRY(detail::high_copy(stdin_fd));
  const UniqueFd out = MARVEK_TRY(detail::high_copy(stdout_fd));
  const UniqueFd err = MARVEK_TRY(detail::high_copy(stderr_fd));

  detail::FileActions actions;
  detail::SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return fail(IoError::from_errno(ENOMEM));
  // dup2 clears close-on-exec on the copies; everything from 3 up is closed, including
  // descriptors that some library opened without close-on-exec.
  if (::posix_spawn_file_actions_adddup2(actions.get(), in.get(), 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), out.get(), 1) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), err.get(), 2) != 0 ||
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0) {
    return fail(IoError::from_errno(ENOMEM));
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  const short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                         (own_group ? POSIX_SPAWN_SETPGROUP : 0));
  if (::posix_spawnattr_setflags(attr.get(), flags) != 0 ||
      ::posix_spawnattr_setsigmask(attr.get(), &none) != 0 ||
      ::posix_spawnattr_setsigdefault(attr.get(), &all) != 0 ||
      (own_group && ::posix_spawnattr_setpgroup(attr.get(), 0) != 0)) {
    return fail(IoError::from_errno(EINVAL));
  }

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(command.env.size() + 1);
  for (const auto& entry : command.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), actions.get(), attr.get(),
                               argv.data(), envp.data());
  if (rc != 0) return fail(IoError::from_errno(rc));

  // The child is ours until we reap it, so its pid cannot be reused before this.
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    const IoError error = IoError::last_os_error();
    ::kill(pid, SIGKILL);
    int raw;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail(error);
  }
  ChildProcess child;
  child.state_ = std::make_shared<detail::ChildState>(pid, UniqueFd(pidfd), own_group);
  detail::Reaper::instance().watch(child.state_);
  return child;
}

Result<ChildProcess, IoError> spawn_process(const Command& command, int stdin_fd, int stdout_fd,
                                            int stderr_fd, ProcessGroup group) {
  return detail::spawn_child(command, stdin_fd, stdout_fd, stderr_fd, group == ProcessGroup::Own);
}

Result<SandboxedChild, SandboxError> spawn_piped(const Command& command, Stderr err) {
  auto to_sandbox = [](IoError e) { return SandboxError::io(std::move(e)); };
  auto in = make_pipe().map_error(to_sandbox);
  if (!in) return fail(std::move(in).error());
  auto out = make_pipe().map_error(to_sandbox);
  if (!out) return fail(std::move(out).error());

  UniqueFd err_read;
  UniqueFd err_write;
  if (err == Stderr::Pipe) {
    auto pipe = make_pipe().map_error(to_sandbox);
    if (!pipe) return fail(std::move(pipe).error());
    err_read = std::move(pipe->read);
    err_write = std::move(pipe->write);
  } else {
    err_write.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!err_write) return fail(SandboxError::io(IoError::last_os_error()));
  }

  // Piped children never touch the terminal, so they can lead a group that a kill reaches whole.
  auto child = detail::spawn_child(command, in->read.get(), out->write.get(), err_write.get(), true);
  if (!child) return fail(SandboxError::io(std::move(child).error()));
  child->stderr_ = std::move(err_read);
  return SandboxedChild{std::move(in->write), std::move(out->read), std::move(*child)};
}

Result<SandboxedChild, SandboxError> spawn_worker(const SandboxSpec& spec,
                                                  const std::filesystem::path& worker,
                                                  const Host& host) {
  const Command command = MARVEK_TRY(build_command(worker, spec, host));
  return spawn_piped(command, Stderr::Pipe);
}

asio::awaitable<void> stop_child(ChildProcess& child) {
  for (;;) {
    if (child.try_wait()) co_return;
    if (child.kill()) {
      co_await child.wait();
      co_return;
    }
    // The signal failed: the process may have ended in between.
    if (child.try_wait()) co_return;
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace marvek::sandbox
