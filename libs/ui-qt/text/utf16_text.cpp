#include "ui-qt/text/utf16_text.hpp"

#include <algorithm>

namespace marvek::ui_qt {

namespace {

// The code point at `i` and its length; {U+FFFD, 1} for a byte that starts no valid sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

}  // namespace

void Utf16Text::assign(std::string_view utf8) {
  string_.clear();
  bytes_.clear();
  string_.reserve(static_cast<qsizetype>(utf8.size()));
  bytes_.reserve(utf8.size() + 1);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto [cp, len] = decode(utf8, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      string_.append(QChar(static_cast<char16_t>(0xD800 + (v >> 10))));
      string_.append(QChar(static_cast<char16_t>(0xDC00 + (v & 0x3FF))));
      bytes_.push_back(static_cast<std::uint32_t>(i));
      bytes_.push_back(static_cast<std::uint32_t>(i));
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Qt ends a line at either separator even when nothing wraps, which would cut off the rest
      // of a single line: they are laid out as spaces.
      string_.append(QLatin1Char(' '));
      bytes_.push_back(static_cast<std::uint32_t>(i));
    } else {
      string_.append(QChar(static_cast<char16_t>(cp)));
      bytes_.push_back(static_cast<std::uint32_t>(i));
    }
    i += len;
  }
  bytes_.push_back(static_cast<std::uint32_t>(utf8.size()));
}

std::uint32_t Utf16Text::byte_of(int utf16) const {
  if (utf16 <= 0) return 0;
  const auto n = static_cast<std::size_t>(utf16);
  if (n >= bytes_.size()) return bytes_.back();
  return bytes_[n];
}

int Utf16Text::utf16_of(std::uint32_t byte) const {
  // The first unit whose code point starts after `byte`, minus one, then back to the first unit
  // of that code point.
  auto it = std::upper_bound(bytes_.begin(), bytes_.end() - 1, byte);
  if (it == bytes_.begin()) return 0;
  if (byte >= bytes_.back()) return static_cast<int>(bytes_.size() - 1);
  auto start = std::lower_bound(bytes_.begin(), it, *(it - 1));
  return static_cast<int>(start - bytes_.begin());
}

}  // namespace marvek::ui_qt
