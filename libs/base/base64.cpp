/*
 * Encodes bytes as padded Base64 through tables built at compile time, indexed by 12 bits of
 * input. On little-endian machines a wide loop takes six bytes per step; a three-byte loop goes on
 * from there, and a last one or two bytes get padding. The stages share the input index and output
 * pointer, so each continues exactly where the one before stopped.
 */
#include "base/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace marvek {

namespace {

// The two Base64 characters of every 12-bit group, so that three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    pairs[n] = {kBase64Alphabet[n >> 6], kBase64Alphabet[n & 63]};
  }
  return pairs;
}();

// The same pairs as the 16-bit value whose little-endian bytes they are.
constexpr std::array<std::uint16_t, 4096> kBase64Words = [] {
  std::array<std::uint16_t, 4096> words{};
  for (std::size_t n = 0; n < words.size(); ++n) {
    words[n] = static_cast<std::uint16_t>(static_cast<unsigned char>(kBase64Pairs[n][0]) |
                                          static_cast<unsigned char>(kBase64Pairs[n][1]) << 8);
  }
  return words;
}();

}  // namespace

void base64_encode_to(std::string_view bytes, char* o) noexcept {
  const std::size_t size = bytes.size();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Six bytes to eight characters per step, read as one word: four look-ups, one store.
    for (; i + 8 <= size; i += 6, o += 8) {
      // Eight bytes are loaded though only six are used, so the loop needs eight left; a remaining
      // six or seven fall to the next loop.
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      // Puts the first input byte on top, so the 12-bit groups run down from bit 63; the low 16
      // bits are left for the next step.
      word = __builtin_bswap64(word);
      const std::uint64_t chars = std::uint64_t{kBase64Words[(word >> 52) & 0xFFF]} |
                                  std::uint64_t{kBase64Words[(word >> 40) & 0xFFF]} << 16 |
                                  std::uint64_t{kBase64Words[(word >> 28) & 0xFFF]} << 32 |
                                  std::uint64_t{kBase64Words[(word >> 16) & 0xFFF]} << 48;
      std::memcpy(o, &chars, 8);
    }
  }
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t n =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const auto high = kBase64Pairs[n >> 12];
    const auto low = kBase64Pairs[n & 0xFFF];
    std::memcpy(o, high.data(), 2);
    std::memcpy(o + 2, low.data(), 2);
  }
  if (const std::size_t rest = size - i; rest != 0) {
    // For a lone 'b' (0x62), n is 0x620000: indices 24 and 32 give "Yg", then two padding signs.
    const std::uint32_t n =
        (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kBase64Alphabet[n >> 18];
    o[1] = kBase64Alphabet[(n >> 12) & 63];
    o[2] = rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(ByteView bytes) {
  // The size must be exact, as the encoder writes without checking a bound.
  std::string out(base64_size(bytes.size()), '\0');
  base64_encode_to(as_text(bytes), out.data());
  return out;
}

}  // namespace marvek
