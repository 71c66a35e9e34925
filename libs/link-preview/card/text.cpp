/*
 * Cleans page text under a byte limit and shortens text under a UTF-16 limit, stepping by whole
 * characters. clean_text holds white space back until a kept character follows, which gives single
 * spaces and none at the ends. is_clean compares a text with that result, so a text over the limit
 * is not clean either.
 */
#include "link-preview/card/text.hpp"

#include "base/unicode.hpp"

namespace marvek::link_preview::text {

bool is_dropped(char32_t c) noexcept {
  return unicode::is_control(c) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x200E || c == 0x200F || c == 0xFFFE || c == 0xFFFF;
}

std::string clean_text(std::string_view text, std::size_t limit) {
  std::string out;
  bool pending_space = false;
  std::string encoded;
  for (std::size_t i = 0; i < text.size();) {
    // ASCII is decided here: it is most of every page's text.
    if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {
      ++i;
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        pending_space = !out.empty();
        continue;
      }
      if (b < 0x20 || b == 0x7F) continue;
      if (out.size() + (pending_space ? 2 : 1) > limit) break;
      if (pending_space) out.push_back(' ');
      out.push_back(static_cast<char>(b));
      pending_space = false;
      continue;
    }
    const unicode::Decoded d = unicode::decode(text, i);
    i += d.size;
    const char32_t c = d.scalar;
    if (unicode::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    // A pending space survives a dropped character, so white space on both sides of it still gives
    // one space.
    if (is_dropped(c)) continue;
    encoded.clear();
    unicode::append_utf8(encoded, c);
    const std::size_t need = encoded.size() + (pending_space ? 1 : 0);
    if (out.size() + need > limit) break;
    if (pending_space) out.push_back(' ');
    out += encoded;
    pending_space = false;
  }
  return out;
}

bool is_clean(std::string_view text, std::size_t limit) { return clean_text(text, limit) == text; }

std::string truncate_utf16(std::string_view text, std::size_t limit) {
  if (unicode::utf16_length(text) <= limit) return std::string(text);
  // Keeps `limit - 1` below from wrapping around to a huge unsigned value.
  if (limit == 0) return {};
  std::size_t units = 0;
  std::size_t end = 0;  // past the last character kept that is not White_Space
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::decode(text, i);
    const std::size_t width = d.scalar > 0xFFFF ? 2 : 1;
    // One unit is kept for the ellipsis: "abcd" with limit 3 keeps two units and gives "ab…".
    if (units + width > limit - 1) break;
    units += width;
    i += d.size;
    if (!unicode::is_white_space(d.scalar)) end = i;
  }
  std::string out(text.substr(0, end));
  return out + "\u2026";
}

}  // namespace marvek::link_preview::text
