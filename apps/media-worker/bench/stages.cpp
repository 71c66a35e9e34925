/*
 * Turns a stage name into a Stage and passes it to run_stage with the output descriptor; an
 * unknown name returns its error before run_stage is called.
 */
#include "media-worker/bench/stages.hpp"

namespace marvek::media_worker::bench {

Result<Stage, MediaWorkerError> parse_stage(std::string_view name) {
  if (name == "input") return Stage::Input;
  if (name == "capture") return Stage::Capture;
  if (name == "encode") return Stage::Encode;
  return fail(MediaWorkerError::text("unknown bench stage " + debug_quoted(name)));
}

Result<void, MediaWorkerError> run_bench(std::string_view name, int out_fd) {
  const Stage stage = MARVEK_TRY(parse_stage(name));
  return run_stage(stage, out_fd);
}

}  // namespace marvek::media_worker::bench
