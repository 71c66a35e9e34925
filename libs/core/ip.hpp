#pragma once

// Text forms of IP addresses shared by ban entries and URL hosts.

#include <array>
#include <cstdint>
#include <string>

namespace marvek::core::ip {

// Lower-case hexadecimal pieces, the first longest run of two or more zero pieces written "::"
// (RFC 5952 without the dotted form).
std::string format_ipv6(const std::array<std::uint16_t, 8>& pieces);
std::string format_ipv6_bytes(const std::uint8_t* bytes16);

}  // namespace marvek::core::ip
