// Scans arbitrary UTF-8 text as a Markdown message. Every elided range, event position, segment
// range and math range must lie within the text on character boundaries, and the elided ranges
// must come sorted by start.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "content/markdown/scan.hpp"

namespace {

std::string_view text;

bool boundary(std::size_t pos) {
  return pos <= text.size() &&
         (pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80);
}

void check(std::size_t start, std::size_t end) {
  if (start > end || !boundary(start) || !boundary(end)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::markdown;
  text = std::string_view(reinterpret_cast<const char*>(data), size);
  if (!marvek::is_valid_utf8(text)) return 0;
  // Two tags at fixed places, to reach the tag rules.
  std::vector<EmbeddedTag> tags;
  if (size > 4) tags.push_back({size / 3, "link:https://a.b"});
  if (size > 8) tags.push_back({size / 2, "b"});
  const MarkdownScan s = scan(text, tags);
  for (std::size_t i = 0; i < s.elided.size(); ++i) {
    check(s.elided[i].start, s.elided[i].end);
    if (i > 0 && s.elided[i - 1].start > s.elided[i].start) std::abort();
  }
  for (const auto& e : s.events) check(e.position, e.position);
  for (const auto& m : s.math) check(m.start, m.end);
  for (const auto& seg : s.segments) {
    if (const auto* code = std::get_if<CodeSegment>(&seg)) {
      check(code->source.start, code->source.end);
      for (const auto& r : code->content) check(r.start, r.end);
    } else {
      for (const auto& r : std::get<MathSegment>(seg).ranges) check(r.start, r.end);
    }
  }
  return 0;
}
