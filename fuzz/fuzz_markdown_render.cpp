// Renders arbitrary UTF-8 (embedded tags included) as a Markdown message and checks what every
// Document must hold: spans inside their text on character boundaries, in order and apart, each
// with something to show, math spans without links, no two breaks in a row, at least one block.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "base/utf8.hpp"
#include "content/markdown/render.hpp"

namespace {

bool boundary(std::string_view text, std::uint64_t pos) {
  return pos <= text.size() &&
         (pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80);
}

void check(const marvek::content::block::Text& b) {
  std::uint64_t previous_end = 0;
  for (const auto& s : b.spans) {
    if (s.start >= s.end || s.end > b.text.size() || s.start < previous_end) std::abort();
    if (!boundary(b.text, s.start) || !boundary(b.text, s.end)) std::abort();
    const auto& st = s.style;
    if (!st.bold && !st.italic && !st.underline && !st.strike && !st.code && !st.color && !s.link &&
        !s.math) {
      std::abort();
    }
    if (s.math && s.link) std::abort();
    previous_end = s.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!marvek::is_valid_utf8(text)) return 0;
  static markdown::HighlightCell cell;
  const auto document = markdown::render(cell, text);
  if (!document) std::abort();  // only TooLong can fail, and the fuzzer's inputs are smaller
  const auto& blocks = document->blocks;
  if (blocks.empty()) std::abort();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (const auto* t = std::get_if<block::Text>(&blocks[i])) check(*t);
    if (std::holds_alternative<block::Break>(blocks[i]) && i + 1 < blocks.size() &&
        std::holds_alternative<block::Break>(blocks[i + 1])) {
      std::abort();
    }
  }
  return 0;
}
