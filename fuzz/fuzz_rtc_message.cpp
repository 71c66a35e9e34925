// Decodes arbitrary bytes as an RTC worker frame payload, once as a request and once as a reply,
// runs the structural check on what decodes, and checks that it re-encodes within the channel's
// limit to something that decodes to the same message.
#include <cstdlib>

#include "ipc/rtc.hpp"

namespace {

using namespace marvek::ipc;

template <class Frame, class Check>
void exercise(marvek::ByteView payload, Check check) {
  auto decoded = framing::decode_frame<Frame>(payload);
  if (!decoded) return;
  (void)check(decoded->message);
  auto frame = framing::encode_frame(decoded->request_id, decoded->message, framing::limits::kRtc);
  if (!frame) std::abort();
  auto again = framing::decode_frame<Frame>(marvek::ByteView(*frame).subspan(framing::kPrefixSize));
  if (!again || again->request_id != decoded->request_id || !(again->message == decoded->message)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > framing::limits::kRtc) return 0;  // the reader refuses it before decoding
  const marvek::ByteView payload(data, size);
  exercise<rtc::RequestFrame>(payload, [](const rtc::RequestFrame& f) {
    return rtc::check_request(f.request, f.payload_length);
  });
  exercise<rtc::ReplyFrame>(payload, [](const rtc::ReplyFrame& f) {
    return rtc::check_event(f.reply, f.payload_length);
  });
  return 0;
}
