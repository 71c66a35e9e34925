#pragma once

// A private session bus for the bus tests: its own dbus-daemon, the processes started on it
// (python-dbusmock, the fake portal), all stopped by their pid, and blocking calls to read what
// the fakes recorded.

#include <fcntl.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"

extern char** environ;

namespace marvek::bus::test {

// A child started with posix_spawn, sent SIGTERM and reaped on drop.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv, int* stdout_read = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (stdout_read) {
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    }
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (stdout_read) {
      close(pipe_fds[1]);
      *stdout_read = pipe_fds[0];
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits for an exit the child makes by itself.
  void wait() {
    if (pid_ <= 0) return;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A name that the bus starts `exec` for when someone asks for it (bus activation).
struct Activatable {
  std::string name;
  std::vector<std::string> exec;  // no spaces or quotes inside an argument
};

// A dbus-daemon of our own, made this process's session bus for its lifetime. It runs on a
// configuration of its own that can start the given services and none of the system's: a
// notification daemon installed on the machine would otherwise answer for a missing server.
class PrivateBus {
 public:
  explicit PrivateBus(const std::vector<Activatable>& activatable = {}) {
    std::vector<std::string> argv{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nosyslog",
                                  "--print-address=1"};
    {
      std::string dir = "/tmp/marvek-bus-XXXXXX";
      if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp");
      dir_ = dir;
      for (const auto& service : activatable) {
        std::ofstream file(dir_ / (service.name + ".service"));
        file << "[D-BUS Service]\nName=" << service.name << "\nExec=";
        // A trailing space would reach the program as one more, empty argument.
        for (std::size_t i = 0; i < service.exec.size(); ++i) {
          file << (i == 0 ? "" : " ") << service.exec[i];
        }
        file << '\n';
      }
      std::ofstream config(dir_ / "bus.conf");
      config << "<busconfig>\n<type>session</type>\n<listen>unix:tmpdir=/tmp</listen>\n"
             << "<servicedir>" << dir_.string() << "</servicedir>\n"
             << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n</busconfig>\n";
      argv[1] = "--config-file=" + (dir_ / "bus.conf").string();
    }
    int out = -1;
    daemon_ = std::make_unique<Process>(argv, &out);
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out);
    if (line.empty()) throw std::runtime_error("dbus-daemon gave no address");
    address_ = line;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    daemon_->stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Ends the daemon: every connection to it drops.
  void stop() { daemon_->stop(); }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Process> daemon_;
  std::string address_;
};

inline std::unique_ptr<sdbus::IConnection> connect() { return sdbus::createSessionBusConnection(); }

inline bool has_owner(const std::string& name) {
  auto conn = connect();
  auto proxy = sdbus::createProxy(*conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  bool owned = false;
  proxy->callMethod("NameHasOwner")
      .onInterface("org.freedesktop.DBus")
      .withArguments(name)
      .storeResultsTo(owned);
  return owned;
}

inline void wait_for_name(const std::string& name, bool owned = true) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (has_owner(name) != owned) {
    if (std::chrono::steady_clock::now() > give_up) {
      throw std::runtime_error("timed out waiting on the bus name " + name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::unique_ptr<Process> start_fake_portal(const std::string& config = "{}") {
  auto p = std::make_unique<Process>(std::vector<std::string>{
      "/usr/bin/python3", std::string(MARVEK_SOURCE_DIR) + "/tests/bus/fake_portal.py", config});
  wait_for_name("org.freedesktop.portal.Desktop");
  return p;
}

// The calls the fake portal recorded, each a JSON array [method, args...].
inline std::vector<std::string> portal_calls() {
  auto conn = connect();
  auto proxy = sdbus::createProxy(*conn, "org.freedesktop.portal.Desktop", "/control");
  std::vector<std::string> calls;
  proxy->callMethod("Calls").onInterface("org.marvek.FakePortal").storeResultsTo(calls);
  return calls;
}

template <class... Args>
void control(const std::string& method, const Args&... args) {
  auto conn = connect();
  auto proxy = sdbus::createProxy(*conn, "org.freedesktop.portal.Desktop", "/control");
  proxy->callMethod(method).onInterface("org.marvek.FakePortal").withArguments(args...);
}

}  // namespace marvek::bus::test
