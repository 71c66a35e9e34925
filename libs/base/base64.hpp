#pragma once

// Standard Base64 with padding. Textures and key records are its bulk, so it encodes by table
// look-ups of 12 bits rather than one character at a time.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace marvek {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The length of the Base64 text of n bytes.
constexpr std::size_t base64_size(std::size_t n) noexcept { return 4 * ((n + 2) / 3); }

// Writes the base64_size(bytes.size()) characters of `bytes` at `out`.
void base64_encode_to(std::string_view bytes, char* out) noexcept;

std::string base64_encode(ByteView bytes);

}  // namespace marvek
