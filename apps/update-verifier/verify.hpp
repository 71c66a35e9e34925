#pragma once

// The two signature checks of the update verifier.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::update_verifier::verify {

// The ML-DSA-44 context of update signatures: 26 ASCII bytes, no terminator.
inline constexpr std::string_view kMlDsaContext = "marvek.update.signature.v2";

// RFC 8032 Ed25519 with canonical, prime-order, not-small-order A and R, S below the group order
// and the cofactorless equation.
Result<void, crypto::CryptoError> ed25519_strict(std::span<const std::uint8_t, 32> public_key,
                                                 std::span<const std::uint8_t, 64> signature,
                                                 ByteView message);

// Pure ML-DSA-44 with the update context.
Result<void, crypto::CryptoError> ml_dsa_44(std::span<const std::uint8_t, 1312> public_key,
                                            std::span<const std::uint8_t, 2420> signature,
                                            ByteView message);

}  // namespace marvek::update_verifier::verify
