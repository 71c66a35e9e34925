#pragma once

// The kernel's random source, and the random (version 4) UUIDs made from it.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek {

using Uuid = std::array<std::uint8_t, 16>;

// Fills `out` from getrandom(2), retrying short reads and interruptions.
Result<void, IoError> fill_random(std::span<std::uint8_t> out);

// A random UUID with the version 4 and variant bits set.
Result<Uuid, IoError> random_uuid_v4();

// For identifiers that must never repeat: stops the program when the random source fails, since
// an identifier that could repeat is worse than stopping.
Uuid random_uuid_v4_or_abort();

// The lower-case 8-4-4-4-12 form.
std::string uuid_text(const Uuid& uuid);

}  // namespace marvek
