#pragma once

// The Magic Wormhole peers of the transfer tests: Debian's mailbox server and transit relay on
// free loopback ports, and the `wormhole` CLI pointed at them. Every child is stopped by its pid.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace marvek::session::workers {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A loopback port bound and never listened on, held while this lives: a connection to it is
// refused, and no other test can start listening on it meanwhile (a port only looked up as
// free can be taken by a server that a test running beside starts).
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A loopback port that was free a moment ago, for a server to listen on.
inline int free_port() { return ClosedPort().port(); }

inline bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A child with its output in a file; killed and reaped by its pid unless it ended.
class Child {
 public:
  Child(std::vector<std::string> argv, const fs::path& output, const fs::path& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A peer that does not end within 10 s of SIGTERM (a loaded machine, a Python still starting)
  // is killed, so that no test waits on it for good.
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(10s)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status once it ended within the patience.
  std::optional<int> wait(std::chrono::milliseconds patience = 60s) {
    const auto until = SteadyTime::now() + patience;
    while (!status_ && SteadyTime::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WormholePeers {
 public:
  // Without the relay, its port stays closed: only direct connections can carry a file.
  // With `unlisted`, the mailbox answers every nameplate list with an empty one.
  bool start(const fs::path& dir, bool with_relay = true, bool unlisted = false) {
    mailbox_port_ = free_port();
    relay_port_ = free_port();
    std::vector<std::string> mailbox{
        "/usr/bin/python3",
        "-m",
        "twisted",
        "wormhole-mailbox",
        "--port=tcp:" + std::to_string(mailbox_port_) + ":interface=127.0.0.1",
        "--channel-db=" + (dir / "channel.db").string(),
        "--usage-db=" + (dir / "usage.db").string()};
    if (unlisted) mailbox.push_back("--disallow-list");
    mailbox_.emplace(std::move(mailbox), dir / "mailbox.log", dir);
    if (with_relay) {
      relay_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "twisted", "transitrelay",
                                              "--port=tcp:" + std::to_string(relay_port_) +
                                                  ":interface=127.0.0.1"},
                     dir / "relay.log", dir);
    }
    const auto until = SteadyTime::now() + 30s;
    auto up = [&] { return listening(mailbox_port_) && (!with_relay || listening(relay_port_)); };
    while (!up() && SteadyTime::now() < until) std::this_thread::sleep_for(50ms);
    return up();
  }
  void stop_mailbox() { mailbox_.reset(); }

  std::string rendezvous() const {
    return "ws://127.0.0.1:" + std::to_string(mailbox_port_) + "/v1";
  }
  std::string relay() const { return "tcp:127.0.0.1:" + std::to_string(relay_port_); }
  int relay_port() const { return relay_port_; }
  int mailbox_port() const { return mailbox_port_; }

  std::vector<std::string> cli(std::vector<std::string> rest) const {
    std::vector<std::string> out = {"/usr/bin/wormhole", "--relay-url", rendezvous(),
                                    "--transit-helper", relay()};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }

 private:
  int mailbox_port_ = 0;
  int relay_port_ = 0;
  std::optional<Child> mailbox_;
  std::optional<Child> relay_;
};

}  // namespace marvek::session::workers
