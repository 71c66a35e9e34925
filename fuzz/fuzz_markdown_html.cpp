// Renders arbitrary text as HTML through our parser and through Debian's cmark: the two must
// agree byte for byte. Messages are UTF-8 by the time they are parsed; cmark rewrites broken
// bytes before parsing and we leave them alone, so only valid text is compared. cmark also takes
// form feeds and vertical tabs for blanks in places where CommonMark means spaces and tabs only;
// texts with those controls are left out too.
#include <cmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "content/markdown/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::markdown;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!marvek::is_valid_utf8(text)) return 0;
  for (const char c : text) {
    if (c == '\v' || c == '\f') return 0;
  }
  const std::string ours = render_html(text, {});
  std::unique_ptr<char, decltype(&std::free)> theirs(
      cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_UNSAFE), &std::free);
  if (ours != theirs.get()) {
    std::fprintf(stderr, "--- ours\n%s--- cmark\n%s", ours.c_str(), theirs.get());
    std::abort();
  }
  return 0;
}
