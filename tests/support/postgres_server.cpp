/*
 * Builds a throwaway PostgreSQL cluster in a temporary folder, starts it on a loopback port and
 * removes it when the value goes. The start call runs initdb and then pg_ctl, each as a child that
 * is waited for, with output gathered in one log that also serves the error texts. The server
 * itself outlives pg_ctl and is not a child of the test, so stopping it goes through the pid file
 * in the data folder. The folder path doubles as the sign that there is something to stop.
 */
#include "support/postgres_server.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace marvek::test {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

// Lets the kernel choose a port and releases it before returning, so another process may take it
// first; start answers that with a new attempt. Zero means failure.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Runs a command to its end with its output going to `log`; its exit status, or -1.
int run(std::vector<std::string> argv, const std::string& log, const passwd* as) {
  if (as != nullptr) {
    // setpriv drops to the given user and then replaces itself with the command, so the exit
    // status seen below is the command's own. The "--" keeps the command's options from being read
    // as setpriv's.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(as->pw_uid),
                               "--regid=" + std::to_string(as->pw_gid), "--clear-groups", "--"});
  }
  std::vector<char*> args;
  // The pointers borrow the strings in `argv`, so the insert above has to come first and nothing
  // may change the vector before the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal caught by the test may interrupt the wait; without the retry `status` would be read
  // before the command has ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::unique_ptr<PostgresServer> PostgresServer::start(std::string& error) {
  std::unique_ptr<PostgresServer> server(new PostgresServer());
  std::string pattern = (std::filesystem::temp_directory_path() / "marvek-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary folder";
    return nullptr;
  }
  server->dir_ = pattern;
  // The entry lies in storage owned by the C library: it is not freed, and another passwd lookup
  // may overwrite it.
  const passwd* as = ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr;
  if (::geteuid() == 0 && as == nullptr) {
    error = "running as root and there is no postgres user";
    return nullptr;
  }
  const std::string data = server->dir_ + "/data", sockets = server->dir_ + "/sockets";
  const std::string log = server->dir_ + "/log";
  std::filesystem::create_directory(sockets);
  if (as != nullptr) {
    // mkdtemp gives the folder to its creator alone, so without the change of owner the postgres
    // user could not even enter it.
    for (const std::string& p : {server->dir_, sockets}) {
      if (::chown(p.c_str(), as->pw_uid, as->pw_gid) != 0) {
        error = "cannot hand the folder to the postgres user";
        return nullptr;
      }
    }
    // The log is written by the server, and appended to by the tools started here.
    std::ofstream(log).close();
    if (::chown(log.c_str(), as->pw_uid, as->pw_gid) != 0) {
      error = "cannot hand the log to the postgres user";
      return nullptr;
    }
  }
  // The data folder is left for initdb to create. Skipping the sync saves time and costs nothing
  // lasting, as the cluster is deleted after use.
  if (run({std::string(kBin) + "initdb", "-D", data, "-U", "marvek", "-A", "trust", "-E", "UTF8",
           "--no-locale", "--no-sync"},
          log, as) != 0) {
    error = "initdb failed: " + server->log();
    return nullptr;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    server->port_ = free_port();
    const std::string options = "-c listen_addresses=127.0.0.1 -p " +
                                std::to_string(server->port_) + " -k " + sockets + " -c fsync=off";
    // With -w, pg_ctl returns only once the server is ready or the 60 seconds are over, so status
    // 0 means connections are accepted. Any other result, such as a port taken in the meantime,
    // leads to a fresh port on the same cluster, three times at most.
    if (run({std::string(kBin) + "pg_ctl", "-D", data, "-w", "-t", "60", "-l", log, "-o", options,
             "start"},
            log, as) == 0) {
      return server;
    }
  }
  error = "pg_ctl start failed: " + server->log();
  return nullptr;
}

PostgresServer::~PostgresServer() { stop(); }

void PostgresServer::stop() {
  // An empty path means the folder was never made or has already been removed.
  if (dir_.empty()) return;
  const std::string pidfile = read_file(dir_ + "/data/postmaster.pid");
  // The first line of the file is the postmaster's pid and atol stops at its end: "4321" followed
  // by more lines gives 4321. A missing file reads as empty text and gives 0.
  const pid_t pid = static_cast<pid_t>(std::atol(pidfile.c_str()));
  // The bound matters because kill treats 0 and negative numbers as process groups, and 1 is init.
  if (pid > 1 && ::kill(pid, SIGINT) == 0) {
    // A fast shutdown; the postmaster is not our child, so we watch for it to be gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Signal 0 delivers nothing and only tells whether the process still exists.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

std::string PostgresServer::url(std::string_view database) const {
  return "postgres://marvek@127.0.0.1:" + std::to_string(port_) + "/" + std::string(database);
}

bool PostgresServer::create_database(std::string_view name, std::string& error) const {
  // A new database has to be created from within an existing one, and initdb always makes
  // "postgres".
  PGconn* conn = PQconnectdb(url("postgres").c_str());
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    // The double quotes keep upper case letters and allow characters such as a dash in the name.
    const std::string sql = "CREATE DATABASE \"" + std::string(name) + "\"";
    PGresult* result = PQexec(conn, sql.c_str());
    ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  // One message covers a failed connection and a failed statement. The text belongs to the
  // connection, so it is copied before PQfinish, which is due even when connecting failed.
  if (!ok) error = PQerrorMessage(conn);
  PQfinish(conn);
  return ok;
}

std::string PostgresServer::log() const { return read_file(dir_ + "/log"); }

}  // namespace marvek::test
