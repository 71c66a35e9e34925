// Voice-server markup on arbitrary UTF-8: the tagged Markdown fits the content limit, holds its
// delimiters in pairs, every tag is one the converter writes, and the Markdown renderer takes it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "content/markdown/render.hpp"
#include "content/markup/convert.hpp"

namespace {

// Bare tags must match whole, while tags that carry a value are matched by prefix alone, so
// "color:" passes whatever follows it.
bool known_tag(std::string_view t) {
  static constexpr std::string_view kBare[] = {
      "b",     "/b",     "i",     "/i",    "u",      "/u", "s",  "/s", "code",
      "/code", "/color", "/link", "quote", "/quote", "h1", "h2", "h3", "hr"};
  for (const auto b : kBare) {
    if (t == b) return true;
  }
  return t.starts_with("color:") || t.starts_with("link:") || t.starts_with("item:") ||
         t.starts_with("data:image/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!marvek::is_valid_utf8(text)) return 0;
  const auto tagged = marvek::content::markup::render(text);
  // Refusing the markup is an allowed outcome; the checks below apply to output that was produced.
  if (!tagged) return 0;
  if (tagged->size() > 262'144 || !marvek::is_valid_utf8(*tagged)) std::abort();
  // U+FFFC in UTF-8, three bytes, written both before and after a tag.
  constexpr std::string_view kDelimiter = "\xef\xbf\xbc";
  std::size_t pos = 0;
  bool inside = false;
  std::size_t tag_start = 0;
  while ((pos = tagged->find(kDelimiter, pos)) != std::string::npos) {
    // At a closing delimiter the tag is the text since the opening one: delimiters at 0 and 4
    // enclose the single byte at 3.
    if (inside && !known_tag(std::string_view(*tagged).substr(tag_start, pos - tag_start))) {
      std::abort();
    }
    inside = !inside;
    // Without this step find would return the same delimiter forever.
    pos += kDelimiter.size();
    tag_start = pos;
  }
  // An odd number of delimiters ends here with a tag still open.
  if (inside) std::abort();
  static marvek::content::markdown::HighlightCell cell;
  (void)marvek::content::markdown::render(cell, *tagged);
  return 0;
}
