#pragma once

// The worker's side of its channel: frame buffers, and the Unix stream socket on which one
// descriptor may arrive with the first byte of a request frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::crypto_worker::ipc {

inline constexpr std::string_view kInvalidDescriptor = "invalid crypto worker descriptor";
inline constexpr std::string_view kNotUnixSocket =
    "file descriptor did not correspond to a Unix socket";

// A zero-filled buffer of `length` bytes; TooLarge above `limit` (equal is accepted), before
// anything is allocated.
Result<Bytes, marvek::ipc::WorkerFrameError> alloc_frame_payload(std::size_t length,
                                                                 std::size_t limit);

struct ReceivedByte {
  std::uint8_t byte = 0;
  UniqueFd descriptor;  // invalid when none came with the byte
};

// One byte and at most one descriptor passed with it; nothing at the end of the stream (a
// descriptor that came with the end is closed). Two descriptors, credentials or truncated
// control data close everything received and fail with "invalid crypto worker descriptor".
Result<std::optional<ReceivedByte>, IoError> recv_byte_with_descriptor(int socket);

// The descriptor back when it is a connected, unnamed Unix stream socket; otherwise it is
// closed and the failure returned.
Result<UniqueFd, IoError> check_socket_descriptor(UniqueFd descriptor);

}  // namespace marvek::crypto_worker::ipc
