#pragma once

// The live mode's two frame edges: the command reader thread on standard input and the event
// writer the session calls on standard output.

#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "ipc/media/live.hpp"
#include "media-worker/live/loop_message.hpp"

namespace marvek::media_worker::live {

// The body of the command reader thread. Reads command frames from `fd` and hands each command
// to the loop: Voice and PlaySound without waiting (dropped while the channel is full), every
// other command waiting for room. A Voice whose Opus data is over 1,024 bytes is dropped before
// it is queued. The end of input, a frame over the live command limit and any malformed frame
// end the input: InputClosed is sent (waiting for room) and the reader returns. It returns at
// once when the loop is gone.
void read_live_commands(int fd, LoopSender loop);

// One event as one frame with request id 0: one write of the length, one of the payload.
Result<void, ipc::WorkerFrameError> write_event(int fd, const ipc::media::MediaEvent& event);

}  // namespace marvek::media_worker::live
