// Reads arbitrary bytes as a PNG and as a JPEG thumbnail header, and checks them as a thumbnail.
#include <cstdlib>

#include "link-preview/card/card.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::link_preview::card;
  const marvek::ByteView bytes(data, size);
  for (const std::uint8_t kind : {kImagePng, std::uint8_t{1}}) {
    const auto read = image_dimensions(kind, bytes);
    if (!read) continue;
    PreviewThumbnail t{marvek::Bytes(bytes.begin(), bytes.end()), "", read->width, read->height,
                       kind};
    const bool fits = size >= 1 && size <= 32'768 && read->width >= 1 && read->width <= 640 &&
                      read->height >= 1 && read->height <= 360;
    if ((check_thumbnail(t) == kThumbnailAccepted) != fits) std::abort();
  }
  return 0;
}
