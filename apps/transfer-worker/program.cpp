// The transfer worker's entry.
#include <csignal>

#include "sandbox/worker_start.hpp"
#include "transfer-worker/main/run.hpp"

int main(int argc, char** argv) {
  if (!marvek::sandbox::reopen_standard_descriptors()) return 1;
  // A desktop that stops reading must turn into a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return marvek::transfer_worker::main::run(std::span<const char* const>(argv, argc));
}
