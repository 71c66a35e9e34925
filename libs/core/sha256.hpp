/*
 * Declares the SHA-256 helper, which returns raw digest bytes, not hexadecimal.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace marvek::core {

std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace marvek::core
