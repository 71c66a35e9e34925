/*
 * Sends an encoded frame prefix first, stopping at the first write that fails.
 */
#include "media-worker/io/write_frame.hpp"

#include "base/fd.hpp"

namespace marvek::media_worker::io {

Result<void, ipc::WorkerFrameError> write_frame(int fd, ByteView frame) {
  // The frame must hold at least kPrefixSize bytes for this split.
  for (ByteView part :
       {frame.first(ipc::framing::kPrefixSize), frame.subspan(ipc::framing::kPrefixSize)}) {
    if (auto written = write_all(fd, part); !written) {
      return fail(ipc::WorkerFrameError::io(std::move(written).error()));
    }
  }
  return {};
}

}  // namespace marvek::media_worker::io
