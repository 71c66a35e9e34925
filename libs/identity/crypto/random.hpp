#pragma once

// Where identity operations take their randomness from. Issuing operations take a source so
// that tests can run them with fixed bytes or with a failing source.

#include <cstdint>
#include <functional>
#include <span>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity::crypto {

// Fills the span, or fails with `Randomness`.
using RandomSource = std::function<Result<void, IdentityError>(std::span<std::uint8_t>)>;

// The operating system's random source.
const RandomSource& system_random();

// 32 bytes from the source, or `Randomness`.
Result<SecretArray<32>, IdentityError> random_32_bytes(
    const RandomSource& random = system_random());

}  // namespace marvek::identity::crypto
