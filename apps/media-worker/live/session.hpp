#pragma once

#include "base/result.hpp"
#include "media-worker/main/error.hpp"

namespace marvek::media_worker::live {

// The live voice session on these descriptors: the timing trace ("worker_start"), the loop's
// channel and its command reader thread, the Opus encoder, then the loop until Stop or the end
// of the commands.
Result<void, MediaWorkerError> run_live(int in_fd, int out_fd);

}  // namespace marvek::media_worker::live
