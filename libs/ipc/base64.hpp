#pragma once

// Base64 of RFC 4648 with the standard alphabet and "=" padding, as every worker message that
// carries binary data inside a string uses it. Decoding is strict: only canonical text is
// accepted (full padding, no white space, no bits set past the data in the last character), so
// one byte string has exactly one text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace marvek::ipc::base64 {

// The length of the text for `bytes` input bytes: 4 × ⌈bytes / 3⌉.
constexpr std::size_t encoded_length(std::size_t bytes) noexcept { return (bytes + 2) / 3 * 4; }

std::string encode(ByteView bytes);
// Appends the text of `bytes` to `out`.
void encode_to(ByteView bytes, std::string& out);

// The decoded bytes, or nothing for text that is not canonical Base64.
std::optional<Bytes> decode(std::string_view text);

// The number of bytes the text decodes to if it is canonical, without decoding it; nothing when
// its length is not a multiple of 4. Only the length and the padding are looked at.
std::optional<std::size_t> decoded_length(std::string_view text) noexcept;

}  // namespace marvek::ipc::base64
