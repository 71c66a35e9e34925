// Run by icon_fetch_test with two files: a resolv.conf naming 127.0.0.1 and an nsswitch.conf
// that asks files, then DNS. In user, network and mount namespaces of its own, with the two
// files bound over the system's, it takes the resolver's port and never answers, then fetches
// an icon twice, once ending by its time limit and once stopped, and prints how long each took
// in milliseconds.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "jobs/icon_fetch.hpp"

namespace {

using namespace std::chrono_literals;
using marvek::desktop::services::fetch_server_icon;
using marvek::desktop::services::IconFetchOptions;

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Before any thread starts (a process with threads cannot enter a user namespace).
bool enter_namespaces(const char* resolv_conf, const char* nsswitch_conf) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(resolv_conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nsswitch_conf, "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    return false;
  }
  // The new namespace's loopback starts down.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0 &&
                  (lo.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &lo) == 0);
  if (s >= 0) ::close(s);
  return up;
}

long long milliseconds_of(IconFetchOptions options) {
  const auto start = marvek::clock::steady_now();
  (void)fetch_server_icon("icon.example.test", std::move(options));
  return std::chrono::duration_cast<std::chrono::milliseconds>(marvek::clock::steady_now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !enter_namespaces(argv[1], argv[2])) {
    std::perror("namespaces");
    return 2;
  }
  // Queries reach this socket and wait there; without it they would be refused at once.
  const int resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (resolver < 0 ||
      ::bind(resolver, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("resolver port");
    return 2;
  }

  IconFetchOptions timed;
  timed.timeout = 500ms;
  const long long timed_ms = milliseconds_of(timed);

  IconFetchOptions stopped;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  stopped.stopped = stop;
  std::thread stopper([stop] {
    std::this_thread::sleep_for(300ms);
    stop->store(true);
  });
  const long long stopped_ms = milliseconds_of(stopped);
  stopper.join();

  std::printf("%lld %lld\n", timed_ms, stopped_ms);
  std::fflush(stdout);
  // The lookups still hang in threads of their own; nothing is left to tidy.
  ::_exit(0);
}
