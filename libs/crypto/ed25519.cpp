#include "crypto/ed25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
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
  // The point check is a full scalar multiplication, and the same few keys (a member's key
  // package and its leaf, a log's key) come again and again; keys found valid are remembered per
  // thread. The check is a pure function of public bytes.
  struct Remembered {
    std::array<std::array<std::uint8_t, kPublicKeySize>, 8> keys{};
    std::size_t count = 0;
    std::size_t next = 0;
  };
  thread_local Remembered remembered;
  for (std::size_t i = 0; i < remembered.count; ++i)
    if (std::equal(public_key.begin(), public_key.end(), remembered.keys[i].begin())) return true;
  ensure_sodium();
  if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1) return false;
  std::copy(public_key.begin(), public_key.end(), remembered.keys[remembered.next].begin());
  remembered.next = (remembered.next + 1) % remembered.keys.size();
  remembered.count = std::min(remembered.count + 1, remembered.keys.size());
  return true;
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
  const auto r = signature.first<32>();
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                  public_key.data()) == 0) {
    // The equation held: R is the canonical encoding of [S]B - [k]A, a point of the prime-order
    // subgroup since A and B are, so R passes the point check unless it is the identity. The
    // check R would need (another scalar multiplication) is made only for a failed equation,
    // to tell a refused R from a mismatch.
    if (r[0] == 1 && std::all_of(r.begin() + 1, r.end(), [](std::uint8_t b) { return b == 0; }))
      return fail(CryptoError::malformed_signature());
    return {};
  }
  if (crypto_core_ed25519_is_valid_point(r.data()) != 1) {
    return fail(CryptoError::malformed_signature());
  }
  return fail(CryptoError::signature_mismatch());
}

}  // namespace marvek::crypto::ed25519
