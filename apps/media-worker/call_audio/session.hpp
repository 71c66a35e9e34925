#pragma once

#include "base/result.hpp"
#include "media-worker/main/error.hpp"

namespace marvek::media_worker::call_audio {

// The call-audio session on these descriptors: its inbox and event queue, the "requests" and
// "events" threads, then the session until the commands end.
Result<void, MediaWorkerError> run_call_audio(int in_fd, int out_fd);

}  // namespace marvek::media_worker::call_audio
