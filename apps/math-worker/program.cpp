// The math worker's entry: no arguments; the engine is bound into the sandbox at fixed paths.
#include <csignal>

#include "math-worker/main/serve.hpp"
#include "sandbox/worker_start.hpp"

int main() {
  if (!marvek::sandbox::reopen_standard_descriptors()) return 1;
  // A desktop (or an engine) that stops reading must turn into a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  return marvek::math_worker::main::run();
}
