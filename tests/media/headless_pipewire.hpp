#pragma once

// A private sound session with no sound hardware for one test: its own runtime folder with a
// session bus, pipewire, wireplumber and pipewire-pulse; or a PulseAudio daemon alone with a
// null sink "speaker"; or no server at all. Every daemon is stopped by its pid when the fixture
// goes. The test process is pointed at it through XDG_RUNTIME_DIR.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/process.hpp"
#include "support/temp_dir.hpp"

namespace marvek::testing {

enum class SoundServer { PipeWire, PulseAudioAlone, None };

class HeadlessPipeWire {
 public:
  explicit HeadlessPipeWire(SoundServer server = SoundServer::PipeWire) {
    if (dir_.path().empty()) return;
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
    const auto runtime = dir_.path().string();
    env_ = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus", "PATH=/usr/bin:/bin"};
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PIPEWIRE_REMOTE");

    if (server == SoundServer::None) {
      ready_ = true;
      return;
    }
    if (server == SoundServer::PulseAudioAlone) {
      ready_ = start(
          "/usr/bin/pulseaudio",
          {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
           "module-native-protocol-unix", "-L", "module-null-sink sink_name=speaker rate=48000"},
          "pulse/native");
      return;
    }
    if (!start("/usr/bin/dbus-daemon",
               {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + runtime + "/bus"},
               "bus") ||
        !start("/usr/bin/pipewire", {}, "pipewire-0") || !start("/usr/bin/wireplumber", {}, {}) ||
        !start("/usr/bin/pipewire-pulse", {}, "pulse/native")) {
      return;
    }
    ready_ = true;
  }

  ~HeadlessPipeWire() {
    // Last started, first stopped.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      (void)it->kill();
      wait_gone(*it);
    }
    if (old_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  bool ready() const { return ready_; }

  // Kills the daemon started as `index` (0 the first: the bus, or pulseaudio alone; 1 pipewire)
  // and waits until it is gone.
  void kill_daemon(std::size_t index) {
    if (index >= children_.size()) return;
    (void)children_[index].kill();
    wait_gone(children_[index]);
  }
  const std::filesystem::path& runtime_dir() const { return dir_.path(); }

  // Starts a tool that runs until it ends or the handle is dropped (pw-play, pw-record, ...).
  std::optional<sandbox::ChildProcess> start_tool(const std::string& program,
                                                  std::vector<std::string> args) {
    return spawn(program, std::move(args), "tool.log");
  }

  // Runs a tool (pactl, pw-cli, ...) against the session; its exit status, or -1 when it
  // could not run or took longer than 10 s.
  int run(const std::string& program, std::vector<std::string> args) {
    auto child = spawn(program, std::move(args), "tool.log");
    if (!child) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = child->try_wait()) return status->exited() ? status->code() : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  std::optional<sandbox::ChildProcess> spawn(const std::string& program,
                                             std::vector<std::string> args,
                                             const std::string& log) {
    const auto log_path = (dir_.path() / log).string();
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto child = sandbox::spawn_process(sandbox::Command{program, std::move(args), env_}, null_fd,
                                        log_fd, log_fd);
    ::close(log_fd);
    ::close(null_fd);
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  // Starts a daemon and waits up to 10 s for the socket it makes (when one is named).
  bool start(const std::string& program, std::vector<std::string> args,
             std::optional<std::string> socket) {
    const auto name = std::filesystem::path(program).filename().string();
    auto child = spawn(program, std::move(args), name + ".log");
    if (!child) return false;
    children_.push_back(std::move(*child));
    if (!socket) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(dir_.path() / *socket)) return true;
      if (children_.back().try_wait()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static void wait_gone(const sandbox::ChildProcess& child) {
    for (int i = 0; i < 500 && !child.try_wait(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TempDir dir_;
  std::vector<std::string> env_;
  std::optional<std::string> old_runtime_;
  std::vector<sandbox::ChildProcess> children_;
  bool ready_ = false;
};

}  // namespace marvek::testing
