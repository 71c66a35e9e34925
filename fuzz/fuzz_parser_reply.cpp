// Decodes arbitrary bytes as a preview parser reply: an accepted reply must encode back to the
// same payload, and its card is put through the response check.
#include <cstdlib>

#include "link-preview/parser/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::link_preview::parser;
  const marvek::ByteView payload(data, size);
  // The id the second byte names when it is a one-byte varint, so that most inputs pass it.
  const std::uint64_t id = size > 1 && data[1] < 0x80 ? data[1] : 1;
  auto reply = decode_parser_reply(payload, id);
  if (!reply) return 0;
  auto frame = marvek::ipc::framing::encode_frame(id, *reply, SIZE_MAX);
  if (!frame) std::abort();
  auto again = decode_parser_reply(marvek::ByteView(*frame).subspan(4), id);
  if (!again || *again != *reply) std::abort();
  if (const auto* card = std::get_if<reply::Card>(&*reply)) {
    (void)check_parser_response(card->card, PreviewFetchKind::HtmlPage);
    (void)check_parser_response(card->card, PreviewFetchKind::ImageFile);
  }
  return 0;
}
