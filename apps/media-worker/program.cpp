// The media worker's process entry.
#include <csignal>

#include "base/fd.hpp"
#include "media-worker/main/modes.hpp"
#include "sandbox/worker_start.hpp"

int main(int argc, char** argv) {
  // Before anything can open a file onto a closed standard descriptor.
  if (!marvek::sandbox::reopen_standard_descriptors()) return 1;
  // A reader that is gone must turn into a failed write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  return marvek::media_worker::main::run(std::span<const char* const>(argv, argc));
}
