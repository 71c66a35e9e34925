#pragma once

// Public keys in identity records: the strict Ed25519 key check, the X-Wing key check and the
// composite (ML-DSA-65 + Ed25519) key encoding. Each key is preceded on the wire by its
// algorithm tag.

#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "identity/codec/types.hpp"
#include "identity/codec/wire.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity::codec {

// Accepts exactly the canonical encodings of points in the prime-order subgroup that are not of
// small order (the identity included); anything else is `InvalidPublicKey`.
Result<Ed25519PublicKey, IdentityError> check_ed25519_public_key(
    std::span<const std::uint8_t, kEd25519PublicKeySize> key);

// 32 key bytes (no tag) and the check: `Truncated`, `InvalidPublicKey`.
Result<Ed25519PublicKey, IdentityError> read_ed25519_public_key(Cursor& cursor);

// 1,216 bytes whose ML-KEM-768 part decodes to coefficients below q; the X25519 part is not
// examined. Anything else is `InvalidPublicKey`.
Result<Bytes, IdentityError> check_kem_public_key(ByteView key);

// Tag FE 01, 1,952 ML-DSA-65 key bytes (not examined here), 32 Ed25519 key bytes (checked):
// `Truncated`, `UnsupportedAlgorithm`, `InvalidPublicKey`.
Result<CompositePublicKey, IdentityError> decode_composite_public_key(Cursor& cursor);
// A stand-alone encoding, which the reader must consume exactly (`TrailingBytes` otherwise).
Result<CompositePublicKey, IdentityError> decode_composite_public_key(ByteView bytes);

void encode_composite_public_key(const CompositePublicKey& key, Bytes& out);
Bytes composite_public_key_bytes(const CompositePublicKey& key);

}  // namespace marvek::identity::codec
