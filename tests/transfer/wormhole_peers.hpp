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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // Whether this child itself holds a socket listening on 127.0.0.1:`port`: a connection that
  // succeeds could reach another test's server that took the port first.
  bool listens_on(int port) const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (address == local && state == "0A") inodes.push_back("socket:[" + inode + "]");
    }
    if (inodes.empty() || pid_ <= 0) return false;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::error_code link_ec;
      const auto target = fs::read_symlink(fd.path(), link_ec).string();
      for (const auto& inode : inodes) {
        if (target == inode) return true;
      }
    }
    return false;
  }
  bool running() {
    if (status_ || pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      return false;
    }
    return true;
  }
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

// Starts the server `argv(port)` on a port that was free a moment ago and waits until that child
// itself listens there. Another test can take the port between the look-up and the bind; the
// server then fails or the port answers for the wrong one, so such a start is stopped and made
// again on a new port. False when no start listened within the patience.
inline bool start_listening(std::optional<Child>& child, int& port,
                            const std::function<std::vector<std::string>(int)>& argv,
                            const fs::path& output, const fs::path& dir,
                            std::chrono::milliseconds patience = 30s) {
  const auto until = SteadyTime::now() + patience;
  for (int attempt = 0; attempt < 5 && SteadyTime::now() < until; ++attempt) {
    port = free_port();
    child.reset();
    child.emplace(argv(port), output, dir);
    while (child->running() && !child->listens_on(port) && SteadyTime::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    if (child->listens_on(port)) return true;
  }
  return false;
}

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
    const auto mailbox = [&](int port) {
      std::vector<std::string> argv{"/usr/bin/python3",
                                    "-m",
                                    "twisted",
                                    "wormhole-mailbox",
                                    "--port=tcp:" + std::to_string(port) + ":interface=127.0.0.1",
                                    "--channel-db=" + (dir / "channel.db").string(),
                                    "--usage-db=" + (dir / "usage.db").string()};
      if (unlisted) argv.push_back("--disallow-list");
      return argv;
    };
    if (!start_listening(mailbox_, mailbox_port_, mailbox, dir / "mailbox.log", dir)) return false;
    if (!with_relay) {
      relay_port_ = closed_relay_.port();
      return true;
    }
    const auto relay = [](int port) {
      return std::vector<std::string>{
          "/usr/bin/python3", "-m", "twisted", "transitrelay",
          "--port=tcp:" + std::to_string(port) + ":interface=127.0.0.1"};
    };
    return start_listening(relay_, relay_port_, relay, dir / "relay.log", dir);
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
  ClosedPort closed_relay_;
  std::optional<Child> mailbox_;
  std::optional<Child> relay_;
};

}  // namespace marvek::session::workers
