#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "base/bytes.hpp"

namespace marvek::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the concatenation of the parts.
Sha256Digest sha256(std::initializer_list<ByteView> parts);

}  // namespace marvek::crypto
