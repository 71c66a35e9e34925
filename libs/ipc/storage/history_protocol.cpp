/*
 * Binds the shared framing codec to the history request and reply variants. Both encoders apply
 * kHistoryFrameLimit and yield a whole frame with its length prefix, while both decoders take the
 * payload alone, so a caller strips the prefix before decoding.
 */
#include "ipc/storage/history_protocol.hpp"

namespace marvek::ipc::storage {

Result<framing::DecodedFrame<HistoryRequest>, WorkerFrameError> decode_request_frame(
    ByteView payload) {
  return framing::decode_frame<HistoryRequest>(payload);
}

Result<Bytes, WorkerFrameError> encode_reply_frame(std::uint64_t request_id,
                                                   const HistoryReply& reply) {
  return framing::encode_frame(request_id, reply, kHistoryFrameLimit);
}

Result<Bytes, WorkerFrameError> encode_request_frame(std::uint64_t request_id,
                                                     const HistoryRequest& request) {
  return framing::encode_frame(request_id, request, kHistoryFrameLimit);
}

Result<framing::DecodedFrame<HistoryReply>, WorkerFrameError> decode_reply_frame(ByteView payload) {
  return framing::decode_frame<HistoryReply>(payload);
}

}  // namespace marvek::ipc::storage
