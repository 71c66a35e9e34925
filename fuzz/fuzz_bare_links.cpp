// Finds bare links in arbitrary text. Every link lies inside the text, after the one before it,
// and carries a target the link gate accepts unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/markup/links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::markup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t previous = 0;
  for (const BareLink& link : find_bare_links(text)) {
    if (link.start < previous || link.start >= link.end || link.end > text.size()) std::abort();
    if (link_target(link.url) != link.url) std::abort();
    previous = link.end;
  }
  return 0;
}
