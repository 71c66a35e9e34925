#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marvek {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace marvek
