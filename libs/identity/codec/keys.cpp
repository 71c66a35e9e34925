/*
 * Validates, reads and writes the public keys that identity records carry. The Ed25519 check is a
 * chain of filters: the range of y, a canonical re-encoding, small order, then membership of the
 * prime-order subgroup; what passes is returned byte for byte. Functions taking a Cursor consume
 * one key and leave the rest of the record to their caller, while the ByteView decoder treats its
 * input as one whole key and refuses leftovers. The encoders append fields without checking them.
 */
#include "identity/codec/keys.hpp"

#include <sodium.h>

#include <algorithm>

#include "crypto/ed25519_internal.hpp"
#include "crypto/kem/xwing.hpp"

namespace marvek::identity::codec {

namespace {

using Point = std::array<std::uint8_t, 32>;

// The neutral element has x = 0 and y = 1, so its encoding is 01 followed by 31 zero bytes.
constexpr Point kIdentityPoint = {1};

// l - 1, little-endian: [l - 1]P + P is [l]P, which libsodium's scalar multiplication (it
// refuses a result at infinity) cannot compute directly.
constexpr std::array<std::uint8_t, 32> kOrderMinusOne = {
    0xec, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

}  // namespace

Result<Ed25519PublicKey, IdentityError> check_ed25519_public_key(
    std::span<const std::uint8_t, kEd25519PublicKeySize> key) {
  crypto::ed25519::detail::ensure_sodium();
  const auto invalid = [] { return fail(IdentityError::invalid_public_key()); };
  Point input{};
  std::copy(key.begin(), key.end(), input.begin());

  // Decoding: libsodium's decoder reduces y and ignores the sign of x = 0, so the range of y is
  // checked here and the re-encoding comparison below catches the rest.
  if (!crypto::ed25519::detail::canonical_y(input)) return invalid();
  Point reencoded{};
  // Adding the identity leaves the point unchanged but writes it out afresh, so any difference
  // from the input means the input was not the canonical encoding. The call itself fails when the
  // input does not decode to a curve point.
  if (crypto_core_ed25519_add(reencoded.data(), input.data(), kIdentityPoint.data()) != 0) {
    return invalid();
  }
  if (reencoded != input) return invalid();

  // Small order: [8]P is the identity.
  Point multiple = input;
  // Each pass doubles the point: P, 2P, 4P, 8P. A point of order 4 reaches the identity at the
  // second doubling and stays there.
  for (int i = 0; i < 3; ++i) {
    if (crypto_core_ed25519_add(multiple.data(), multiple.data(), multiple.data()) != 0) {
      return invalid();
    }
  }
  if (multiple == kIdentityPoint) return invalid();

  // Prime-order subgroup: [l]P is the identity.
  Point almost{};
  if (crypto_scalarmult_ed25519_noclamp(almost.data(), kOrderMinusOne.data(), input.data()) != 0) {
    return invalid();
  }
  Point full{};
  // For P in the subgroup the product above is -P, and adding P gives the identity. With an extra
  // component T of order 2, 4 or 8 the sum is [l]T, which is not the identity because l is odd.
  if (crypto_core_ed25519_add(full.data(), almost.data(), input.data()) != 0) return invalid();
  if (full != kIdentityPoint) return invalid();
  return input;
}

Result<Ed25519PublicKey, IdentityError> read_ed25519_public_key(Cursor& cursor) {
  const ByteView bytes = MARVEK_TRY(cursor.take(kEd25519PublicKeySize));
  return check_ed25519_public_key(bytes.first<kEd25519PublicKeySize>());
}

Result<Bytes, IdentityError> check_kem_public_key(ByteView key) {
  // The length is tested first, so the X-Wing check only ever sees a key of full size.
  if (key.size() != kKemPublicKeySize || !crypto::xwing::check_public_key(key)) {
    return fail(IdentityError::invalid_public_key());
  }
  return Bytes(key.begin(), key.end());
}

Result<CompositePublicKey, IdentityError> decode_composite_public_key(Cursor& cursor) {
  MARVEK_TRY_VOID(read_tag(cursor, kCompositeTag));
  const ByteView ml_dsa = MARVEK_TRY(cursor.take(kMlDsa65PublicKeySize));
  CompositePublicKey key;
  // The bytes are copied out of the cursor's view, so the decoded key does not depend on the input
  // buffer.
  key.ml_dsa.assign(ml_dsa.begin(), ml_dsa.end());
  key.ed25519 = MARVEK_TRY(read_ed25519_public_key(cursor));
  return key;
}

Result<CompositePublicKey, IdentityError> decode_composite_public_key(ByteView bytes) {
  // This is the upper limit; a shorter input passes on to the reads, which report it as truncated.
  MARVEK_TRY_VOID(check_size(bytes, kCompositePublicKeySize));
  Cursor cursor(bytes);
  CompositePublicKey key = MARVEK_TRY(decode_composite_public_key(cursor));
  MARVEK_TRY_VOID(cursor.finish());
  return key;
}

// Appends to whatever out already holds, so a record body can embed the key. The caller must
// supply an ml_dsa of the right length: 2 tag bytes + 1,952 + 32 make 1,986.
void encode_composite_public_key(const CompositePublicKey& key, Bytes& out) {
  put_tag(out, kCompositeTag);
  put_bytes(out, key.ml_dsa);
  put_bytes(out, key.ed25519);
}

Bytes composite_public_key_bytes(const CompositePublicKey& key) {
  Bytes out;
  out.reserve(kCompositePublicKeySize);
  encode_composite_public_key(key, out);
  return out;
}

}  // namespace marvek::identity::codec
