// The update verifier's entry, built once per algorithm (MARVEK_UPDATE_ALGORITHM).
#include <csignal>

#include "base/fd.hpp"
#include "sandbox/worker_start.hpp"
#include "update-verifier/main.hpp"

int main(int argc, char** argv) {
  namespace update_verifier = marvek::update_verifier;
  // Before anything can open a file onto a closed standard descriptor.
  if (!marvek::sandbox::reopen_standard_descriptors()) {
    (void)marvek::write_all(2, marvek::as_bytes(update_verifier::main::kRejected));
    return 1;
  }
  // A caller that stops reading must turn into a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  using update_verifier::frame::UpdateAlgorithm;
  return update_verifier::main::run(UpdateAlgorithm::MARVEK_UPDATE_ALGORITHM,
                                    std::span<const char* const>(argv, argc), 0, 1, 2);
}
