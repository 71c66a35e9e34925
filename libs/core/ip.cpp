/*
 * Writes eight 16-bit pieces as IPv6 text, finding the longest zero run first and then printing
 * around it.
 */
#include "core/ip.hpp"

#include <fmt/format.h>

namespace marvek::core::ip {

std::string format_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Strictly greater, so the first of equal runs wins.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // Index 8 is never reached, so nothing is shortened.
  if (best_len < 2) best_start = 8;
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // Past the start, the piece before has already written one colon.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::string format_ipv6_bytes(const std::uint8_t* bytes16) {
  std::array<std::uint16_t, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) {
    // The high byte comes first: 0x20, 0x01 gives 0x2001.
    pieces[i] = static_cast<std::uint16_t>((bytes16[2 * i] << 8) | bytes16[2 * i + 1]);
  }
  return format_ipv6(pieces);
}

}  // namespace marvek::core::ip
