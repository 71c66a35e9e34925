#pragma once

// Verification of ECVRF-EDWARDS25519-SHA512-TAI proofs (RFC 9381, suite 0x03): an 80-byte proof
// (Gamma, a 16-byte challenge c, a scalar s) under a 32-byte Edwards25519 public key gives the
// 64-byte VRF output. Points are libsodium's; the try-and-increment hash to the curve and the
// challenge are computed here.
//
// Stricter than the RFC in one respect, which no honest prover notices: the key and Gamma must
// lie in the prime-order subgroup (libsodium's point check), not only be off the small-order
// points.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::vrf {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kProofSize = 80;
inline constexpr std::size_t kOutputSize = 64;

using Output = std::array<std::uint8_t, kOutputSize>;

// Whether `verify` takes the key: 32 bytes encoding a point of the prime-order subgroup that is
// not of small order.
bool is_valid_public_key(ByteView public_key);

// The output for `alpha`: Length for a key or proof of the wrong size, InvalidPublicKey for a key
// that is not a canonical point of the subgroup (small order included), MalformedProof for a
// Gamma that is not one or s >= l, ProofMismatch when the challenge does not match.
Result<Output, CryptoError> verify(ByteView public_key, ByteView alpha, ByteView proof);

}  // namespace marvek::crypto::vrf
