/*
 * Runs a real murmurd as a child process inside a private temporary folder and tears both down
 * again. The start call picks a port, writes the ini file, may set the SuperUser password with a
 * separate short run, then launches the server and polls its log until the listening line appears.
 * The pid, ports and folder live in the MumbleServer value, so a return after the folder is made
 * cleans up through the destructor. The log file is shared by the runs of one value, which is why
 * each attempt remembers where its own output begins.
 */
#include "support/mumble_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace marvek::test {

namespace {

constexpr const char* kMurmurd = "/usr/sbin/murmurd";

// Gives back a bound socket that is not listening, or -1; the caller closes it. With port 0 the
// kernel chooses the number, and `bound`, which may be null, receives it.
int loopback_socket(int type, std::uint16_t port, std::uint16_t* bound) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // After a bind to port 0, `addr` still holds 0; only getsockname tells the number the kernel
  // gave.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (bound) *bound = ntohs(addr.sin_port);
  return fd;
}

// A port free for both TCP and UDP on 127.0.0.1 (the server takes both).
std::uint16_t free_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::uint16_t port = 0;
    const int tcp = loopback_socket(SOCK_STREAM, 0, &port);
    if (tcp < 0) continue;
    // The TCP socket stays open while UDP is probed, so both hold the same number at once. If TCP
    // got 40000 and UDP 40000 is taken, the round is dropped and the kernel picks again, up to 20
    // times; after that the result is 0.
    const int udp = loopback_socket(SOCK_DGRAM, port, nullptr);
    ::close(tcp);
    if (udp >= 0) {
      ::close(udp);
      return port;
    }
  }
  return 0;
}

// Makes one connection and closes it at once. Success only says that somebody listens on the port,
// not who, so start looks for the log line first.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Runs murmurd with the arguments, its output appended to `log`.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets the password run and every server attempt share one log, and start relies on
  // the earlier text staying in place.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order, so stdout must already point at the log when stderr is copied from
  // it; the other way round stderr would keep the test's own stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kMurmurd));
  // The pointers borrow the strings in `args`, which outlive the posix_spawn call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kMurmurd, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

std::unique_ptr<MumbleServer> MumbleServer::start(const MumbleServerOptions& options,
                                                  std::string& error,
                                                  const std::string& ice_secret) {
  if (::access(kMurmurd, X_OK) != 0) {
    error = std::string(kMurmurd) + " is missing; tools/bootstrap installs mumble-server";
    return nullptr;
  }
  std::unique_ptr<MumbleServer> server(new MumbleServer());
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string templ = (std::filesystem::temp_directory_path() / "marvek-murmur-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    error = "could not create a temporary folder";
    return nullptr;
  }
  // From here on the destructor removes the folder, whichever way start ends.
  server->dir_ = templ;
  const std::string ini = server->dir_ + "/murmur.ini";
  const std::string log = server->dir_ + "/server.log";
  // Another test can take the chosen port between our check and the server's bind; the server
  // then keeps running without listening, so such a start is stopped and tried on a new port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server->port_ = free_port();
    if (server->port_ == 0) {
      error = "no free loopback port";
      return nullptr;
    }
    {
      // Each attempt rewrites the file with its new port. The enclosing block closes the stream,
      // so the text is on disk before murmurd reads it.
      std::ofstream out(ini, std::ios::trunc);
      out << "database=" << server->dir_ << "/murmur.sqlite\n"
          << "host=127.0.0.1\n"
          << "port=" << server->port_ << "\n"
          << "logfile=\n"
          << "pidfile=\n"
          << "bonjour=false\n"
          << "autobanAttempts=0\n"
          << "messageburst=5\n"
          << "messagelimit=1\n"
          << "welcometext=\"" << options.welcome_text << "\"\n"
          << options.extra_ini;
      if (!options.ssl_cert.empty()) {
        out << "sslCert=" << options.ssl_cert << "\n"
            << "sslKey=" << options.ssl_key << "\n";
      }
      if (!ice_secret.empty()) {
        server->ice_port_ = free_port();
        out << "ice=\"tcp -h 127.0.0.1 -p " << server->ice_port_ << "\"\n"
            << "icesecretwrite=" << ice_secret << "\n";
      }
      // As root the server would switch to its own account, which cannot write our folder.
      if (::geteuid() == 0) out << "uname=root\n";
    }

    // The password goes into the database in the folder, which later attempts reuse, so one run is
    // enough. It is waited for, so that it is done with the database before the server opens it.
    if (attempt == 0 && !options.superuser_password.empty()) {
      const pid_t setter = spawn({"-ini", ini, "-supw", options.superuser_password}, log);
      int status = 0;
      if (setter < 0 || ::waitpid(setter, &status, 0) != setter || !WIFEXITED(status)) {
        error = "murmurd -supw failed: " + server->log();
        return nullptr;
      }
    }

    // Marks the end of the old log. If a first attempt left 900 bytes with "already in use" in
    // them, the second searches from byte 900 and does not mistake that line for its own.
    const std::size_t logged_before = server->log().size();
    server->pid_ = spawn({"-ini", ini, "-fg"}, log);
    if (server->pid_ < 0) {
      error = "could not start murmurd";
      return nullptr;
    }
    const std::string listening = "Server listening on 127.0.0.1:" + std::to_string(server->port_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool taken = false;
    for (;;) {
      // Its own log line, not a connect: a connect would also succeed on whoever took the port.
      const std::string text = server->log();
      const std::string since = text.substr(std::min(logged_before, text.size()));
      if (since.find(listening) != std::string::npos && accepts(server->port_)) return server;
      if (since.find("already in use") != std::string::npos ||
          since.find("Failed to bind") != std::string::npos) {
        taken = true;
        break;
      }
      int status = 0;
      // This call reaps the child, so the pid is forgotten at once; otherwise the destructor would
      // signal a number the system may have given to another process.
      if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
        server->pid_ = -1;
        error = "murmurd exited: " + server->log();
        return nullptr;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error = "murmurd did not listen in time: " + server->log();
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Only the process ends here; the folder, database and log stay for the next attempt.
    if (taken) server->stop();
  }
  error = "murmurd found no free port in five attempts: " + server->log();
  return nullptr;
}

void MumbleServer::stop() {
  // Makes a second call, or a call before any launch, do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Zero means the child still runs. Its pid means it was reaped, and -1 that there is nothing to
  // wait for; both end the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

MumbleServer::~MumbleServer() {
  // The process goes first, since it works with files in the folder.
  stop();
  if (!dir_.empty()) {
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string MumbleServer::log() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace marvek::test
