#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/bytes.hpp"

namespace marvek::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the concatenation of the parts.
Sha256Digest sha256(std::initializer_list<ByteView> parts);
// The same written into `out`, which may overlap the parts: a digest that is key material lands
// only in the caller's wiped buffer, never in a returned copy.
void sha256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out);

}  // namespace marvek::crypto
