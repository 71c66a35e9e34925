#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marvek {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// ---- Cutting ----------------------------------------------------------------------------------

// The text cut to at most `limit` bytes, ending on a character boundary: a cut that would fall
// inside a character drops the whole character.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) noexcept;
// The same, as a string of its own.
std::string truncate_utf8(std::string_view text, std::size_t limit);
// The first `limit` characters (a broken byte counts as one, as unicode::decode reads it).
std::string_view first_chars(std::string_view text, std::size_t limit) noexcept;

}  // namespace marvek
