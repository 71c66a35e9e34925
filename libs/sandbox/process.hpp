#pragma once

// Worker processes: start a built command with piped standard streams, observe its exit on the
// asynchronous runtime, and stop it for certain.
//
// Every child is started with posix_spawn and receives exactly descriptors 0, 1 and 2; all
// others are closed in the child, whatever their close-on-exec flag. Each child is watched by a
// process-wide reaper thread through a pidfd, which reaps it as soon as it exits. A child handle
// that is dropped before its process was reaped sends SIGKILL; the reaper collects it.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/sandbox_error.hpp"

namespace marvek::sandbox {

// A wait status as waitpid reports it.
class ExitStatus {
 public:
  ExitStatus() noexcept = default;  // unknown
  explicit ExitStatus(int raw) noexcept : raw_(raw) {}
  // The process had been reaped by someone else (SIGCHLD ignored), so its status is lost.
  static ExitStatus unknown() noexcept { return ExitStatus(-1); }

  bool known() const noexcept { return raw_ != -1; }
  bool exited() const noexcept;
  int code() const noexcept;  // valid when exited()
  bool signaled() const noexcept;
  int signal() const noexcept;  // valid when signaled()
  bool success() const noexcept { return exited() && code() == 0; }
  int raw() const noexcept { return raw_; }

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  int raw_ = -1;
};

class ChildProcess;
namespace detail {
struct ChildState;
// `spawn_process`, optionally with the child leading a process group of its own.
Result<ChildProcess, IoError> spawn_child(const Command& command, int stdin_fd, int stdout_fd,
                                          int stderr_fd, bool own_group);
}

// What descriptor 2 of a worker is connected to.
enum class Stderr : std::uint8_t { Pipe, Null };

struct SandboxedChild;

// The process handle of a started child. Move-only; dropping it kills the process unless it has
// been reaped.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool valid() const noexcept { return state_ != nullptr; }
  // The process id while the process has not been reaped.
  std::optional<pid_t> id() const;
  // The exit status, without blocking; nothing while the process runs.
  std::optional<ExitStatus> try_wait() const;
  // SIGKILL through the pidfd; when the child leads a group, first to its children and to the
  // whole group. A reaped process is not signalled.
  Result<void, IoError> kill();
  // Completes when the process has been reaped. Cancellable; cancelling leaves the process alone.
  boost::asio::awaitable<ExitStatus> wait();

  // The read end of the child's descriptor-2 pipe, when one was asked for.
  bool has_stderr() const noexcept { return stderr_.valid(); }
  UniqueFd take_stderr() noexcept { return std::move(stderr_); }

 private:
  friend Result<ChildProcess, IoError> detail::spawn_child(const Command&, int, int, int, bool);
  friend Result<SandboxedChild, SandboxError> spawn_piped(const Command&, Stderr);
  std::shared_ptr<detail::ChildState> state_;
  UniqueFd stderr_;
};

// Where a child started by `spawn_process` stands among process groups. `Shared` keeps ours, so
// that a child handed the terminal may read from it (and gets the terminal's Ctrl+C with us);
// `Own` makes it lead a group that `kill` reaches whole, helpers it has forked included.
enum class ProcessGroup : std::uint8_t { Shared, Own };

// Starts `command` with `stdin_fd`, `stdout_fd` and `stderr_fd` as descriptors 0, 1 and 2 of the
// child (the parent keeps its own copies). The environment is exactly `command.env`, the signal
// mask is empty and every signal has its default action.
Result<ChildProcess, IoError> spawn_process(const Command& command, int stdin_fd, int stdout_fd,
                                            int stderr_fd,
                                            ProcessGroup group = ProcessGroup::Shared);

// A started worker, owned by the task that started it.
struct SandboxedChild {
  UniqueFd stdin;   // write end: requests
  UniqueFd stdout;  // read end: replies and events
  ChildProcess child;
};

// Starts a built command with fresh pipes on descriptors 0 and 1 and `err` on descriptor 2.
Result<SandboxedChild, SandboxError> spawn_piped(const Command& command, Stderr err);

// build_command, then spawn_piped with descriptor 2 piped (for the kinds whose status record is
// read afterwards).
Result<SandboxedChild, SandboxError> spawn_worker(const SandboxSpec& spec,
                                                  const std::filesystem::path& worker,
                                                  const Host& host = system_host());

// Kills the child if it still runs and returns once it has been reaped. Never fails.
boost::asio::awaitable<void> stop_child(ChildProcess& child);

}  // namespace marvek::sandbox
