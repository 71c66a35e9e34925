// The preview parser role fed an arbitrary response in arbitrary chunkings. The first byte picks
// the mode; the next eight bytes give the chunk sizes, used in turn. Whatever the bytes, the role
// answers Nothing until it gives one card that passes the response check, or one failure.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "content-worker/preview/fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content_worker::preview_fetch;
  namespace parser = marvek::link_preview::parser;
  if (size < 9) return 0;
  const auto mode = data[0] & 1 ? PreviewFetchKind::ImageFile : PreviewFetchKind::HtmlPage;
  const std::uint8_t* sizes = data + 1;
  ResponseReader reader(mode);
  std::size_t at = 9;
  for (std::size_t turn = 0;; ++turn) {
    const bool last = at >= size;
    const std::size_t n =
        last ? 0 : std::min<std::size_t>(size - at, std::size_t{sizes[turn % 8]} * 67 + 1);
    parser::request::Chunk chunk{marvek::Bytes(data + at, data + at + n), last};
    at += n;
    const PreviewParserReply reply = reader.take(chunk);
    if (std::holds_alternative<parser::reply::Nothing>(reply)) {
      if (last) std::abort();  // the last chunk always gets an answer
      continue;
    }
    if (const auto* card = std::get_if<parser::reply::Card>(&reply)) {
      if (!parser::check_parser_response(card->card, mode)) std::abort();
    }
    return 0;
  }
}
