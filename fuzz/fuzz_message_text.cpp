// Reads arbitrary bytes as the received forms of message texts: file offers, call cards, image
// data URLs and call-link parameters. An offer that parses must format back to its own text.
#include <cstdlib>

#include "core/message_text.hpp"
#include "stream/link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::core::message_text;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto offer = parse_offer_text(text)) {
    auto again = parse_offer_text(offer_text(*offer).plain);
    if (!again || !same_offer(*again, *offer) || again->code != offer->code) std::abort();
  }
  if (auto card = decode_call_card(marvek::ByteView(data, size))) {
    auto bytes = encode_call_card(*card);
    if (!bytes || *bytes != marvek::Bytes(data, data + size)) std::abort();
  }
  (void)decode_image_data_url(text);
  (void)marvek::stream::link::decode_link_param(text, "k=");
  (void)safe_file_name(text);
  return 0;
}
