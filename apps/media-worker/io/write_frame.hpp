#pragma once

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::media_worker::io {

// Writes an encoded frame to `fd`: one write of the 4-byte length, one of the payload. A failed
// write is an I/O frame error (SIGPIPE is ignored, so a reader that is gone gives EPIPE).
Result<void, ipc::WorkerFrameError> write_frame(int fd, ByteView frame);

}  // namespace marvek::media_worker::io
