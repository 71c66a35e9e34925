// Decodes arbitrary bytes as a transfer worker's event frame payload, and checks that an event
// that decodes encodes back to a frame that decodes to the same event.
#include <cstdlib>

#include "ipc/transfer/transfer_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace transfer = marvek::ipc::transfer;
  auto decoded = transfer::decode_event_frame(marvek::ByteView(data, size));
  if (!decoded) return 0;
  auto frame = transfer::encode_event_frame(decoded->message);
  if (!frame) std::abort();
  auto again = transfer::decode_event_frame(marvek::ByteView(*frame).subspan(4));
  if (!again || !(again->message == decoded->message)) std::abort();
  return 0;
}
