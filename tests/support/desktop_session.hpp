#pragma once

// What an end-to-end test needs to run the built marvek as a user would: an X display of its own
// (Xvfb), a private session bus with the accessibility bus on it (so that the window can be read
// over AT-SPI), and the program itself with a home of its own. Every process is stopped by its
// pid when its value is dropped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/process.hpp"
#include "support/temp_dir.hpp"

namespace marvek::test {

// A started program whose output goes to a log file; killed by its pidfd when dropped.
class LoggedProcess {
 public:
  static std::optional<LoggedProcess> start(const std::string& program,
                                            std::vector<std::string> args,
                                            std::vector<std::string> env,
                                            const std::filesystem::path& log);
  LoggedProcess(LoggedProcess&&) noexcept = default;
  LoggedProcess& operator=(LoggedProcess&&) noexcept = default;
  ~LoggedProcess();

  // The pid while the process has not been reaped.
  std::optional<pid_t> pid() const { return child_.id(); }
  bool running() const { return child_.valid() && !child_.try_wait(); }
  std::optional<sandbox::ExitStatus> exit_status() const { return child_.try_wait(); }
  std::string log() const;
  // Sends `signal` and waits up to `wait` for the end; then kills the process and what it
  // started. The exit status, or nothing when it had to be killed.
  std::optional<sandbox::ExitStatus> stop(int signal, std::chrono::milliseconds wait);

 private:
  LoggedProcess() = default;
  sandbox::ChildProcess child_;
  std::filesystem::path log_;
};

class DesktopSession {
 public:
  // On failure returns null and puts the reason in `error`.
  static std::unique_ptr<DesktopSession> start(std::string& error);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return display_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The environment of a program on this display and bus; HOME and the XDG folders below `home`
  // when given.
  std::vector<std::string> env(const std::optional<std::filesystem::path>& home = {}) const;
  // Runs a tool (xdotool, ...) on the display; its exit status, -1 when it ran past 10 s.
  int run(const std::string& program, std::vector<std::string> args) const;
  // Runs a tool on the display; its output (standard output and error) when it ended with 0.
  std::optional<std::string> output(const std::string& program,
                                    std::vector<std::string> args) const;

 private:
  DesktopSession() = default;
  bool start_daemon(const std::string& program, std::vector<std::string> args,
                    const std::filesystem::path& ready, std::string& error);
  // Until `name` has an owner on the bus ("--session" or "--bus=ADDRESS"), at most 10 s.
  bool wait_for_name(const std::string& bus, const std::string& name) const;
  marvek::testing::TempDir dir_;
  std::string display_;
  std::vector<LoggedProcess> daemons_;  // stopped last first
};

// The built marvek on a session, with its home and arguments; `extra_env` adds to or replaces
// the session's variables ("NAME=value"), or removes one ("NAME").
class Marvek {
 public:
  static std::unique_ptr<Marvek> start(const DesktopSession& session,
                                       const std::filesystem::path& home,
                                       std::vector<std::string> args, std::string& error,
                                       std::vector<std::string> extra_env = {});
  ~Marvek();

  pid_t pid() const { return pid_; }
  bool running() const { return process_.running(); }
  std::string log() const { return process_.log(); }
  // SIGTERM, as a desktop ends a program; the exit status, or nothing when it had to be killed.
  std::optional<sandbox::ExitStatus> terminate();

 private:
  explicit Marvek(LoggedProcess process, pid_t pid) : process_(std::move(process)), pid_(pid) {}
  LoggedProcess process_;
  pid_t pid_;
};

}  // namespace marvek::test
