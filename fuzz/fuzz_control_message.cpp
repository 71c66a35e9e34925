// Decodes arbitrary bytes as one received control frame body: the first two bytes pick the type
// (big-endian), the rest is the body. Whatever decodes must re-encode to bytes that decode to the
// same encoding again.
#include <cstdlib>

#include "session/proto/control.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/wire.hpp"

namespace {

using namespace marvek::session::proto;

template <class T>
void check_round_trip(const T& message) {
  // The first encoding is the reference, not the received body, because the same message can
  // arrive in more than one valid spelling. The computed length must match it, and decoding then
  // encoding again must reproduce it byte for byte.
  const marvek::Bytes once = wire::encode(message);
  if (once.size() != wire::encoded_len(message)) std::abort();
  auto again = wire::decode<T>(once);
  if (!again || wire::encode(*again) != once) std::abort();
}

template <class T>
void decode_extension(marvek::ByteView body) {
  // A body that doesn't decode is a normal outcome and is passed over; the process aborts only
  // when a decoded message breaks the round trip.
  if (auto decoded = wire::decode<T>(body)) check_round_trip(*decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The bytes 0x00 0x1A give type 26, for example. With exactly two bytes of input the body is
  // empty and is still tried.
  const auto type = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  const marvek::ByteView body(data + 2, size - 2);

  // Two checks are needed: decoding may fail, or succeed without yielding a message. The visit
  // needs one to be there.
  if (auto decoded = decode_server_message(type, body); decoded && *decoded) {
    std::visit([](const auto& message) { check_round_trip(message); }, **decoded);
  }
  // Runs whatever the general decoder made of the body, so one input can go through both that and
  // a decoder for its specific type.
  switch (type) {
    case 0:
      (void)decode_version_hello(body);
      break;
    case 7:
      (void)decode_channel_info(body);
      break;
    case 26:
      if (auto plugin = decode_plugin_data(body, kPluginReceiversAllowed))
        check_round_trip(*plugin);
      break;
    case extension_type::kError:
      decode_extension<Error>(body);
      break;
    case extension_type::kChatEvent:
      decode_extension<ChatEvent>(body);
      break;
    case extension_type::kHistoryPage:
      if (auto page = decode_history_page(body)) {
        // The separate length function for history pages has to agree with the size of the real
        // encoding; the page is not decoded again.
        if (history_page_encoded_len(*page) != wire::encode(*page).size()) std::abort();
      }
      break;
    case extension_type::kDirectOpened:
      decode_extension<DirectOpened>(body);
      break;
    case extension_type::kDirectList:
      decode_extension<DirectList>(body);
      break;
    case extension_type::kKtPublished:
      decode_extension<KtPublished>(body);
      break;
    case extension_type::kKtLookupReply:
      decode_extension<KtLookupReply>(body);
      break;
    case extension_type::kMlsAck:
      decode_extension<MlsAck>(body);
      break;
    default:
      // Extension types without a case of their own have just their request id read.
      if (type >= kFirstExtensionType && type <= kLastExtensionType) {
        (void)decode_request_id(body);
      }
      break;
  }
  return 0;
}
