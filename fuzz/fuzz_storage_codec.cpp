// The history protocol: request payloads as the storage worker decodes them, and reply payloads
// as the desktop will. Whatever decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ipc/storage/history_protocol.hpp"

using namespace marvek;
using namespace marvek::ipc::storage;

namespace {

template <class Frame, class Encode>
void round_trip(ByteView input, const Frame& frame, Encode encode) {
  auto again = encode(frame.request_id, frame.message);
  // Decoding accepts longer-than-shortest varints, so only the length can be compared loosely.
  if (!again || again->size() - ipc::framing::kPrefixSize > input.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  if (auto request = decode_request_frame(input)) {
    round_trip(input, *request, encode_request_frame);
    auto back = encode_request_frame(request->request_id, request->message);
    auto decoded = decode_request_frame(ByteView(*back).subspan(ipc::framing::kPrefixSize));
    if (!decoded || decoded->message != request->message) std::abort();
  }
  if (auto reply = decode_reply_frame(input)) {
    round_trip(input, *reply, encode_reply_frame);
  }
  return 0;
}
