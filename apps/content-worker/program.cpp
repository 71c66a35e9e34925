#include <signal.h>
#include <unistd.h>

#include <span>

#include "content-worker/main/run.hpp"
#include "sandbox/worker_start.hpp"

int main(int argc, char** argv) {
  // Nothing may take over a closed standard descriptor; the error line needs descriptor 2.
  (void)marvek::sandbox::reopen_standard_descriptors();
  // A desktop that went away must end the worker with an I/O error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  namespace m = marvek::content_worker::main;
  const auto result =
      m::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), 0, 1);
  return m::report_exit(result, 2);
}
