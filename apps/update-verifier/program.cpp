// The update verifier's entry, built once per algorithm (MARVEK_UPDATE_ALGORITHM).
#include <csignal>

#include "update-verifier/main.hpp"

int main(int argc, char** argv) {
  // A caller that stops reading must turn into a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  using marvek::update_verifier::frame::UpdateAlgorithm;
  return marvek::update_verifier::main::run(UpdateAlgorithm::MARVEK_UPDATE_ALGORITHM,
                                            std::span<const char* const>(argv, argc), 0, 1, 2);
}
