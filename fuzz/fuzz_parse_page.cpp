// Link-preview extraction on an arbitrary page body. The first byte is the declared charset
// class. A page that yields a preview gives UTF-8 texts within their label limits, an image
// address of 1 to 2,048 bytes, alt text only with an image, and something to show.
#include <cstdint>
#include <cstdlib>

#include "base/utf8.hpp"
#include "content/preview/page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  if (size == 0) return 0;
  const auto charset = static_cast<ipc::records::PreviewCharset>(data[0] % 3);
  static content::markdown::HighlightCell cell;
  const auto page = content::preview::parse_page(cell, ByteView(data + 1, size - 1), charset);
  if (!page) {
    if (page.error() > 2) std::abort();
    return 0;
  }
  if (page->title.size() > 512 || page->description.size() > 2048 || page->image_alt.size() > 512) {
    std::abort();
  }
  if (!is_valid_utf8(page->title) || !is_valid_utf8(page->description) ||
      !is_valid_utf8(page->image_alt)) {
    std::abort();
  }
  if (page->image && (page->image->empty() || page->image->size() > 2048)) std::abort();
  if (!page->image && !page->image_alt.empty()) std::abort();
  if (page->title.empty() && page->description.empty() && !page->image) std::abort();
  return 0;
}
