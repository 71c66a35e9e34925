#pragma once

// Cleaning and shortening of the untrusted texts a preview shows: page titles, descriptions and
// image alt texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace marvek::link_preview::text {

// Runs of White_Space become one space between words (none at either end); controls,
// direction marks and bidirectional embeddings, overrides and isolates, U+FFFE and U+FFFF are
// dropped. Stops before the first character (with its space) that would pass `limit` bytes, so a
// character is never cut. Bytes that are not UTF-8 become U+FFFD.
std::string clean_text(std::string_view text, std::size_t limit);

// Unchanged when it fits `limit` UTF-16 units; otherwise the longest prefix of whole
// characters within `limit` - 1 units, trailing White_Space removed, and "…".
std::string truncate_utf16(std::string_view text, std::size_t limit);

// Whether `text` equals its cleaned form under `limit`.
bool is_clean(std::string_view text, std::size_t limit);

// The characters a page text never keeps: controls other than white space, direction marks,
// bidirectional embeddings, overrides and isolates, U+FFFE and U+FFFF.
bool is_dropped(char32_t c) noexcept;

}  // namespace marvek::link_preview::text
