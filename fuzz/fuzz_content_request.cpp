// Decodes arbitrary bytes as a content-role request payload, as the content worker reads every
// frame. What decodes must encode back to the same payload.
#include <cstdint>
#include <cstdlib>

#include "ipc/framing.hpp"
#include "ipc/records/content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  const ByteView payload(data, size);
  auto frame = ipc::framing::decode_frame<ipc::records::ContentRequest>(payload);
  if (!frame) return 0;
  auto again = ipc::framing::encode_frame(frame->request_id, frame->message, SIZE_MAX);
  if (!again) std::abort();
  auto round = ipc::framing::decode_frame<ipc::records::ContentRequest>(
      ByteView(*again).subspan(ipc::framing::kPrefixSize));
  if (!round || !(round->message == frame->message) || round->request_id != frame->request_id) {
    std::abort();
  }
  return 0;
}
