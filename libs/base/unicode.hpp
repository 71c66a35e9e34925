#pragma once

// The Unicode facts the text rules need, behind one small interface so that ICU stays an
// implementation detail of this file: scalar decoding, character properties, the full lower-case
// mapping, UTF-16 lengths and the UTS #46 host mapping of URLs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marvek::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t scalar;    // kReplacement when the bytes are not UTF-8
  std::uint8_t size;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the scalar that starts at `pos` (< text.size()). Bytes that are not UTF-8 decode as
// U+FFFD covering the longest prefix of a well-formed sequence, or one byte.
Decoded decode(std::string_view text, std::size_t pos) noexcept;

void append_utf8(std::string& out, char32_t scalar);

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The White_Space property.
bool is_white_space(char32_t c) noexcept;
// The Alphabetic property.
bool is_alphabetic(char32_t c) noexcept;
// Alphabetic, or of general category Nd, Nl or No.
bool is_alphanumeric(char32_t c) noexcept;

// Appends the full lower-case mapping of one character, without context (so a capital sigma is
// always a small sigma) and in no particular language.
void append_lower(std::string& out, char32_t c);
// The text with every character lower-cased by append_lower; bytes that are not UTF-8 become
// U+FFFD.
std::string to_lower(std::string_view text);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_start_white_space(std::string_view text) noexcept;

// The number of UTF-16 code units of the text (U+FFFD for bytes that are not UTF-8).
std::size_t utf16_length(std::string_view text) noexcept;

// UTS #46 ToASCII as URL hosts use it: non-transitional, bidi and joiner checks, no hyphen,
// STD3 or DNS length rules. Nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// ---- Lower-casing of whole texts ----

// The full default lower-case mapping of the text in the root locale, with the context rules
// (a capital sigma that ends a word becomes the final small sigma). Bytes that are not UTF-8
// become U+FFFD.
std::string to_lower_text(std::string_view text);

}  // namespace marvek::unicode
