/*
 * Turns bytes into padded Base64 text and back through two tables, the second derived from the
 * first at compile time. Encoding packs three bytes into a 24-bit number and cuts it into four
 * 6-bit indexes; decoding rebuilds that number and splits it again. The decoder sizes its output
 * from the text's length and trailing padding alone, so its character loop does the remaining
 * checks.
 */
#include "ipc/base64.hpp"

#include <array>
#include <cstdint>

namespace marvek::ipc::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Has an entry for every byte value, so a lookup needs no range check; the marker 0xFF cannot
// clash with the real values 0 to 63.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}();

}  // namespace

void encode_to(ByteView bytes, std::string& out) {
  out.reserve(out.size() + encoded_length(bytes.size()));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // For "foo", n is 0x666F6F, which splits into 25, 38, 61 and 47, giving "Zm9v".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight data bits need two characters, the second filled up with four zero bits: "f" gives 25
    // and 32, so "Zg==".
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
}

std::string encode(ByteView bytes) {
  std::string out;
  encode_to(bytes, out);
  return out;
}

std::optional<std::size_t> decoded_length(std::string_view text) noexcept {
  if (text.size() % 4 != 0) return std::nullopt;
  // Must come before back(), which is undefined on empty text; from here on there are at least
  // four characters.
  if (text.empty()) return 0;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

std::optional<Bytes> decode(std::string_view text) {
  const auto length = decoded_length(text);
  if (!length) return std::nullopt;
  Bytes out;
  out.reserve(*length);
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups;
    std::uint32_t n = 0;
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[g * 4 + k];
      std::uint8_t v = 0;
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at the end.
        if (!last || k < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding != 0) return std::nullopt;
        v = kValues[static_cast<unsigned char>(c)];
        if (v == kInvalid) return std::nullopt;
      }
      // A padding character adds six zero bits, so the data bytes keep their places in the 24-bit
      // number.
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding == 2) {
      // "Zh==" gives n = 0x661000: the byte 0x66 is complete, but 0x1000 is left over, so the text
      // is refused.
      if ((n & 0xFFFF) != 0) return std::nullopt;  // bits past the data
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding == 1) {
      // Likewise "Zm9=" gives 0x666F40, and the leftover 0x40 refuses it.
      if ((n & 0xFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace marvek::ipc::base64
