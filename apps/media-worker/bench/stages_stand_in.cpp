// Stand-in for the benchmark stages, which need the capture chain: every stage reports that it
// is missing. The stages' own run_stage replaces this file.

#include <string>

#include "media-worker/bench/stages.hpp"

namespace marvek::media_worker::bench {

Result<void, MediaWorkerError> run_stage(Stage stage, int /*out_fd*/) {
  const char* name = stage == Stage::Input     ? "input"
                     : stage == Stage::Capture ? "capture"
                                               : "encode";
  return fail(MediaWorkerError::text(std::string("bench stage ") + name +
                                     " is not available in this build"));
}

}  // namespace marvek::media_worker::bench
