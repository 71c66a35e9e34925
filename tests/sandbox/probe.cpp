// The test worker. Run as /worker inside the sandbox, it answers line commands on stdin with
// what it sees: its arguments, environment, limits, namespaces, descriptors, and whether it can
// write a path or reach a loopback port.
//
// Run as "probe fake-bwrap <scenario> [text] <bwrap arguments...>" from a script named bwrap, it
// plays a sandbox that lies in its status record, for the receipt tests.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "sandbox/worker_start.hpp"

extern char** environ;

namespace {

std::string errno_name(int e) {
  switch (e) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EROFS:
      return "EROFS";
    case ENETUNREACH:
      return "ENETUNREACH";
    case ECONNREFUSED:
      return "ECONNREFUSED";
    default:
      return "errno-" + std::to_string(e);
  }
}

std::string limit_text(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

std::string link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return "?";
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::uint64_t inode(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return 0;
  return st.st_ino;
}

std::string status_line(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return {};
}

void report(int argc, char** argv, bool fd2_open_at_start) {
  std::ostringstream out;
  out << "argv0 " << argv[0] << "\n";
  for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
  for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
  out << "fd2-at-start " << (fd2_open_at_start ? "open" : "closed") << "\n";
  std::istringstream nspid(status_line("NSpid:"));
  std::string value;
  out << "nspid";
  while (nspid >> value) out << " " << value;
  out << "\n";
  out << "pidns " << inode("/proc/self/ns/pid") << "\n";
  out << "netns " << inode("/proc/self/ns/net") << "\n";
  rlimit as{};
  rlimit cpu{};
  ::getrlimit(RLIMIT_AS, &as);
  ::getrlimit(RLIMIT_CPU, &cpu);
  out << "limit-as " << limit_text(as.rlim_cur) << " " << limit_text(as.rlim_max) << "\n";
  out << "limit-cpu " << limit_text(cpu.rlim_cur) << " " << limit_text(cpu.rlim_max) << "\n";
  char cwd[4096];
  out << "cwd " << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      out << "fd " << fd << " " << link_target(std::string("/proc/self/fd/") + entry->d_name)
          << "\n";
    }
    ::closedir(dir);
  }
  out << "end\n";
  std::cout << out.str() << std::flush;
}

std::string try_connect(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno_name(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int saved = errno;
  ::close(sock);
  return rc == 0 ? "ok" : errno_name(saved);
}

std::string try_write(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_name(errno);
  const ssize_t n = ::write(fd, "probe", 5);
  ::close(fd);
  return n == 5 ? "ok" : "short";
}

[[noreturn]] void hang() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_IGN);
  for (;;) ::pause();
}

int serve(int argc, char** argv, bool fd2_open_at_start) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "report") {
      report(argc, argv, fd2_open_at_start);
    } else if (command == "connect") {
      int port = 0;
      words >> port;
      std::cout << "connect " << try_connect(port) << std::endl;
    } else if (command == "write") {
      std::string path;
      words >> path;
      std::cout << "write " << try_write(path) << std::endl;
    } else if (command == "open-fd") {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      std::cout << "opened " << fd << std::endl;
      if (fd >= 0) ::close(fd);
    } else if (command == "exit") {
      int code = 0;
      words >> code;
      std::exit(code);
    } else if (command == "hang") {
      std::cout << "hanging" << std::endl;
      hang();
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 0;
}

// ---- The lying sandboxes --------------------------------------------------------------------

void status(const std::string& text) {
  [[maybe_unused]] const ssize_t n = ::write(2, text.data(), text.size());
}

std::string receipt(pid_t pid, std::uint64_t ns) {
  return "{\"child-pid\": " + std::to_string(pid) + ", \"pid-namespace\": " + std::to_string(ns) +
         "}\n";
}

std::uint64_t ns_of(pid_t pid) {
  return inode(("/proc/" + std::to_string(pid) + "/ns/pid").c_str());
}

// A child that sleeps until killed, and dies with this process unless `linger`.
pid_t sleeper(bool linger = false) {
  // The parent keeps the write end for its whole life, so the child can tell whether the parent
  // died before the death signal was armed (a busy machine); getppid() cannot, across namespaces.
  int alive[2] = {-1, -1};
  if (::pipe(alive) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (linger) {
      // In a session of its own, as a confined worker is, so a kill of the sandbox's process
      // group misses it too; the parent goes on only once it is there.
      ::setsid();
      ::close(alive[0]);
      ::close(alive[1]);
    } else {
      ::close(alive[1]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      pollfd check{alive[0], POLLIN, 0};
      if (::poll(&check, 1, 0) > 0) ::_exit(0);  // end of stream: the parent is gone
      ::close(alive[0]);
    }
    ::close(0);
    ::close(1);
    ::close(2);
    for (;;) ::pause();
  }
  if (linger) {
    // End of stream once the child has left the group.
    ::close(alive[1]);
    char byte;
    while (::read(alive[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(alive[0]);
  return pid;
}

// Children forked after this land in a new pid namespace.
bool new_pid_namespace() {
  return ::unshare(CLONE_NEWPID) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

int fake_bwrap(int argc, char** argv) {
  const std::string_view scenario = argc > 2 ? argv[2] : "";
  if (scenario == "silent") wait_forever();
  if (scenario == "endless") {
    status(std::string(4096, 'x'));
    wait_forever();
  }
  if (scenario == "eof-brace") {
    // The status pipe ends while the process lives on: an exited one would be refused for its
    // missing process instead, depending on which the reader sees first.
    status("{");
    ::close(2);
    wait_forever();
  }
  if (scenario == "line") {
    status(std::string(argc > 3 ? argv[3] : "") + "\n");
    wait_forever();
  }
  if (scenario == "self") {  // names itself, whose parent is not the started process
    status(receipt(::getpid(), ns_of(::getpid())));
    wait_forever();
  }
  if (scenario == "own-ns") {  // a real child, in the desktop's pid namespace
    const pid_t child = sleeper();
    status(receipt(child, ns_of(child)));
    wait_forever();
  }
  if (scenario == "not-pid-1" || scenario == "confined" || scenario == "confined-lingers") {
    if (!new_pid_namespace()) {
      status("{\"unsupported\": 0}\n");
      wait_forever();
    }
    const bool linger = scenario == "confined-lingers";
    pid_t child = sleeper(linger);                   // process 1 of the new namespace
    if (scenario == "not-pid-1") child = sleeper();  // process 2 beside it
    std::cout << "confined " << child << std::endl;
    status(receipt(child, ns_of(child)));
    if (linger) {
      // Ends when told, once its receipt has been checked, leaving the confined process behind
      // where no kill of the sandbox reaches it.
      std::string line;
      std::getline(std::cin, line);
      return 0;
    }
    wait_forever();
  }
  status("unknown scenario\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fd2_open_at_start = ::fcntl(2, F_GETFD) != -1;
  if (argc > 1 && std::string_view(argv[1]) == "fake-bwrap") return fake_bwrap(argc, argv);
  if (!marvek::sandbox::reopen_standard_descriptors()) return 3;
  ::signal(SIGPIPE, SIG_IGN);
  return serve(argc, argv, fd2_open_at_start);
}
