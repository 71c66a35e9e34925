#include "crypto/ed25519.hpp"

#include <sodium.h>

#include <cstdlib>

#include "crypto/ed25519_internal.hpp"

namespace marvek::crypto::ed25519 {
namespace detail {
namespace {

// The group order l, little-endian.
constexpr std::uint8_t kOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

}  // namespace

void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when no entropy source exists,
  // which verification does not need, but the library must not be used uninitialised.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

bool below_order(std::span<const std::uint8_t, 32> s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

bool canonical_y(std::span<const std::uint8_t, 32> point) {
  // y >= p only when bits 8..254 are all set and the low byte is at least 0xed.
  if ((point[31] & 0x7F) != 0x7F) return true;
  for (int i = 30; i > 0; --i) {
    if (point[i] != 0xFF) return true;
  }
  return point[0] < 0xED;
}

}  // namespace detail

using detail::below_order;
using detail::ensure_sodium;

bool is_valid_public_key(std::span<const std::uint8_t, kPublicKeySize> public_key) {
  ensure_sodium();
  return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

Result<void, CryptoError> verify_strict(std::span<const std::uint8_t, kPublicKeySize> public_key,
                                        std::span<const std::uint8_t, kSignatureSize> signature,
                                        ByteView message) {
  // libsodium checks S too, but the refusal of S >= l is part of this function's contract; it
  // comes first because it needs no curve arithmetic.
  if (!below_order(signature.last<32>())) return fail(CryptoError::malformed_signature());
  ensure_sodium();
  // libsodium's point check refuses non-canonical encodings, points of small order and points
  // outside the prime-order subgroup; its signature check alone lets mixed-order keys through.
  if (!is_valid_public_key(public_key)) return fail(CryptoError::invalid_public_key());
  if (crypto_core_ed25519_is_valid_point(signature.data()) != 1) {
    return fail(CryptoError::malformed_signature());
  }
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                  public_key.data()) != 0) {
    return fail(CryptoError::signature_mismatch());
  }
  return {};
}

}  // namespace marvek::crypto::ed25519
