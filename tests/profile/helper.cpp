// The second process of the profile tests. Commands:
//   hold-lock LOCK     takes the lock, says "locked", holds it until standard input closes
//   write-loop FILE    says "ready", then replaces FILE again and again
//   open DIR MS        opens the profile DIR; while migrating says "migrating", waits MS
//                      milliseconds, and says "opened" with the notice counts once done

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/files.hpp"
#include "session/profile/lock.hpp"
#include "session/profile/open.hpp"

namespace {

using namespace marvek;

void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(1, as_bytes(text));
}

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The two contents that the loop alternates between; a reader must only ever see one of them.
std::string content(int which) {
  return which == 0 ? std::string(20'000, 'a') : std::string("short ") + std::string(10, 'b');
}

int hold_lock(const char* path) {
  auto lock = session::layout::try_lock_profile(path);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().debug().c_str());
    return 1;
  }
  say("locked");
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

int write_loop(const char* path) {
  say("ready");
  for (int i = 0;; ++i) {
    if (!files::write_atomic(path, as_bytes(content(i % 2)))) return 1;
  }
}

int open_and_report(const char* dir, int wait_ms) {
  session::layout::OpenOptions options;
  options.server_metadata.holds_metadata = [](const session::layout::Profile&) { return true; };
  options.server_metadata.move = [wait_ms](const session::layout::Profile&,
                                           session::layout::ProfileNotices&) {
    say("migrating " + std::to_string(monotonic_ms()));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return true;
  };
  auto profile = session::layout::open_profile(std::filesystem::path(dir), options);
  if (!profile) {
    say("failed " + profile.error().message());
    return 1;
  }
  say("opened " + std::to_string(monotonic_ms()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "hold-lock" && argc == 3) return hold_lock(argv[2]);
  if (command == "write-loop" && argc == 3) return write_loop(argv[2]);
  if (command == "open" && argc == 4) return open_and_report(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: helper hold-lock LOCK | write-loop FILE | open DIR MS\n");
  return 2;
}
