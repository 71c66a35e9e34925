#pragma once

// Mumble versions in the 64-bit form (major << 48 | minor << 32 | patch << 16).

#include <cstdint>

namespace marvek::session::connection {

// Mumble's 32-bit version (major << 16 | minor << 8 | patch) in the 64-bit form.
constexpr std::uint64_t version_from_v1(std::uint32_t v1) noexcept {
  return (static_cast<std::uint64_t>(v1 >> 16) << 48) |
         (static_cast<std::uint64_t>((v1 >> 8) & 0xFF) << 32) |
         (static_cast<std::uint64_t>(v1 & 0xFF) << 16);
}
// 1.4.0, which brought channel listeners (and their Listen permission) and plugin data.
inline constexpr std::uint64_t kVersion140 = version_from_v1(0x010400);

}  // namespace marvek::session::connection
