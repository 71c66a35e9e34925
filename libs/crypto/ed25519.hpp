#pragma once

// Ed25519 (RFC 8032) verification in its strict form: public key and R must be canonical
// encodings of points in the prime-order subgroup and not of small order, S must be below the
// group order, and the equation is the cofactorless [S]B = R + [k]A.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// Whether verify_strict takes the key: a canonical encoding of a point in the prime-order
// subgroup that is not of small order.
bool is_valid_public_key(std::span<const std::uint8_t, kPublicKeySize> public_key);

// MalformedSignature for S >= l (checked first), InvalidPublicKey for a refused key,
// MalformedSignature for a refused R, SignatureMismatch when the equation fails.
Result<void, CryptoError> verify_strict(std::span<const std::uint8_t, kPublicKeySize> public_key,
                                        std::span<const std::uint8_t, kSignatureSize> signature,
                                        ByteView message);

}  // namespace marvek::crypto::ed25519
