/*
 * Binds the shared framing codec to the transfer channel. Each encoder writes the fixed id of its
 * direction and applies kTransferFrameLimit, while the decoders hand back whatever id they read,
 * leaving any comparison to the caller.
 */
#include "ipc/transfer/transfer_protocol.hpp"

namespace marvek::ipc::transfer {

Result<Bytes, WorkerFrameError> encode_request_frame(const TransferRequest& request) {
  return framing::encode_frame(kRequestId, request, kTransferFrameLimit);
}

Result<Bytes, WorkerFrameError> encode_event_frame(const TransferEvent& event) {
  return framing::encode_frame(kEventId, event, kTransferFrameLimit);
}

Result<framing::DecodedFrame<TransferRequest>, WorkerFrameError> decode_request_frame(
    ByteView payload) {
  return framing::decode_frame<TransferRequest>(payload);
}

Result<framing::DecodedFrame<TransferEvent>, WorkerFrameError> decode_event_frame(
    ByteView payload) {
  return framing::decode_frame<TransferEvent>(payload);
}

}  // namespace marvek::ipc::transfer
