/*
 * Turns frames on a file descriptor into typed store requests, and typed replies back into frames.
 * Reading takes one payload through the framing layer, decodes it and returns the message with its
 * request id, which the caller hands back when it writes the reply. Framing, decoding and I/O
 * failures all come back as WorkerFrameError.
 */
#include "ipc/server/store_protocol.hpp"

#include "base/fd.hpp"

namespace marvek::ipc::server {

namespace {

// Gives the framing reader a read_some method over a plain descriptor. It borrows the descriptor
// and never closes it.
class InputSource {
 public:
  explicit InputSource(int fd) : fd_(fd) {}
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
    return marvek::read_some(fd_, buffer);
  }

 private:
  int fd_;
};

}  // namespace

Result<framing::DecodedFrame<ServerStoreRequest>, WorkerFrameError> decode_store_request(
    ByteView payload) {
  return framing::decode_frame<ServerStoreRequest>(payload);
}

Result<Bytes, WorkerFrameError> encode_store_request(std::uint64_t request_id,
                                                     const ServerStoreRequest& request) {
  return framing::encode_frame(request_id, request, kStoreFrameLimit);
}

Result<Bytes, WorkerFrameError> encode_store_reply(std::uint64_t request_id,
                                                   const ServerStoreReply& reply) {
  return framing::encode_frame(request_id, reply, kStoreFrameLimit);
}

Result<framing::DecodedFrame<ServerStoreReply>, WorkerFrameError> decode_store_reply(
    ByteView payload) {
  return framing::decode_frame<ServerStoreReply>(payload);
}

Result<std::optional<StoreRequestFrame>, WorkerFrameError> read_store_request(int input_fd) {
  InputSource source(input_fd);
  auto payload = framing::read_frame_or_end(source, kStoreFrameLimit);
  if (!payload) return fail(std::move(payload).error());
  // Input that ended between frames is a success holding an empty optional, so callers must test
  // both layers.
  if (!*payload) return std::optional<StoreRequestFrame>();
  auto decoded = decode_store_request(**payload);
  if (!decoded) return fail(std::move(decoded).error());
  return std::optional<StoreRequestFrame>(
      StoreRequestFrame{decoded->request_id, std::move(decoded->message)});
}

Result<void, WorkerFrameError> write_store_reply(int output_fd, std::uint64_t request_id,
                                                 const ServerStoreReply& reply) {
  // The whole frame is built in memory first, so a reply that cannot be encoded puts no bytes on
  // the descriptor.
  auto frame = encode_store_reply(request_id, reply);
  if (!frame) return fail(std::move(frame).error());
  if (auto written = write_all(output_fd, *frame); !written) {
    return fail(WorkerFrameError::io(std::move(written).error()));
  }
  return {};
}

}  // namespace marvek::ipc::server
