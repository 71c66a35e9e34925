#pragma once

// Cutting received text to the connection's byte limits.

#include <cstddef>
#include <string>
#include <string_view>

namespace marvek::session::connection {

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character boundary. The text
// is expected to be valid UTF-8 (the decoders check it).
std::string_view truncate_utf8(std::string_view text, std::size_t limit) noexcept;

inline void truncate_utf8_in_place(std::string& text, std::size_t limit) {
  text.resize(truncate_utf8(text, limit).size());
}

}  // namespace marvek::session::connection
