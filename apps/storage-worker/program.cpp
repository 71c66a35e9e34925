#include <signal.h>

#include <span>

#include "sandbox/worker_start.hpp"
#include "storage-worker/run.hpp"

int main(int argc, char** argv) {
  // Nothing may take over a closed standard descriptor; the error line needs descriptor 2.
  (void)marvek::sandbox::reopen_standard_descriptors();
  // A desktop that went away must end the service with an I/O error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  return marvek::storage_worker::storage_worker_main(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
