// Parses arbitrary text with every switch setting. Every event range must lie within the text,
// starts and ends must pair with equal ranges, and every event must lie inside the constructs
// that are open around it.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "content/markdown/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::markdown;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int mask = 0; mask < 4; ++mask) {
    ParserOptions options;
    options.strikethrough = (mask & 1) != 0;
    options.math = (mask & 2) != 0;
    Parser parser(text, options);
    std::vector<ByteRange> open;
    std::vector<Tag> tags;
    for (Event e; parser.next(e);) {
      if (e.range.start > e.range.end || e.range.end > text.size()) std::abort();
      if (!open.empty() && (e.range.start < open.back().start || e.range.end > open.back().end)) {
        std::abort();
      }
      if (e.kind == EventKind::Start) {
        open.push_back(e.range);
        tags.push_back(e.tag);
      } else if (e.kind == EventKind::End) {
        if (open.empty() || tags.back() != e.tag || !(open.back() == e.range)) std::abort();
        open.pop_back();
        tags.pop_back();
      }
    }
    if (!open.empty()) std::abort();
  }
  return 0;
}
