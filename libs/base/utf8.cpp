#include "base/utf8.hpp"

#include <cstring>

#include "base/unicode.hpp"

namespace marvek {

bool is_valid_utf8(const std::uint8_t* p, std::size_t size) noexcept {
  const std::uint8_t* end = p + size;
  while (p < end) {
    // ASCII runs are the common case: take them eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const std::uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0)
        lo = 0xA0;  // overlong
      else if (b == 0xED)
        hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0)
        lo = 0x90;  // overlong
      else if (b == 0xF4)
        hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += need + 1;
  }
  return true;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A continuation byte (10xxxxxx) cannot start a character; at most three precede one that
  // can. `end` never passes `limit`, so the distance cannot wrap.
  while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::string truncate_utf8(std::string_view text, std::size_t limit) {
  return std::string(cut_at_char_boundary(text, limit));
}

std::string_view first_chars(std::string_view text, std::size_t limit) noexcept {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) i += unicode::decode(text, i).size;
  return text.substr(0, i);
}

}  // namespace marvek
