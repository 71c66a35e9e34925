#pragma once

// What the modules over libsodium's curve arithmetic share.

#include <cstdint>
#include <span>

namespace marvek::crypto::ed25519::detail {

// Initialises libsodium once; aborts if it cannot be.
void ensure_sodium();

// Whether the little-endian scalar is below the group order l.
bool below_order(std::span<const std::uint8_t, 32> s);

// Whether the encoding's y (the low 255 bits) is below p = 2^255 - 19.
bool canonical_y(std::span<const std::uint8_t, 32> point);

}  // namespace marvek::crypto::ed25519::detail
