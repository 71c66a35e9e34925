#include "crypto/vrf/ecvrf.hpp"

#include <sodium.h>

#include <algorithm>
#include <span>

#include "crypto/ed25519_internal.hpp"

namespace marvek::crypto::vrf {
namespace {

using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;

constexpr std::uint8_t kSuite = 0x03;

// RFC 8032 decoding as the hash to the curve needs it: canonical y, a point on the curve, and
// x = 0 only with the sign bit clear. Any such point, whatever its order, is multiplied by the
// cofactor 8 by doubling three times (libsodium's addition takes points outside the subgroup,
// its scalar multiplication does not).
bool cofactor_times(std::span<const std::uint8_t, 32> candidate, Point& out) {
  if (!ed25519::detail::canonical_y(candidate)) return false;
  if ((candidate[31] & 0x80) != 0) {
    // x = 0 exactly when y = 1 or y = p - 1.
    Point y;
    std::copy(candidate.begin(), candidate.end(), y.begin());
    y[31] &= 0x7F;
    Point one{1};
    Point minus_one;
    minus_one.fill(0xFF);
    minus_one[0] = 0xEC;
    minus_one[31] = 0x7F;
    if (y == one || y == minus_one) return false;
  }
  Point twice, four;
  if (crypto_core_ed25519_add(twice.data(), candidate.data(), candidate.data()) != 0) return false;
  crypto_core_ed25519_add(four.data(), twice.data(), twice.data());
  crypto_core_ed25519_add(out.data(), four.data(), four.data());
  return true;
}

// Section 5.4.1.1: H = 8 * string_to_point(SHA-512(suite || 1 || pk || alpha || ctr || 0)).
bool encode_to_curve(ByteView public_key, ByteView alpha, Point& out) {
  for (unsigned ctr = 0; ctr < 256; ++ctr) {
    const std::uint8_t front[2] = {kSuite, 0x01};
    const std::uint8_t back[2] = {static_cast<std::uint8_t>(ctr), 0x00};
    std::array<std::uint8_t, 64> hash;
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, front, sizeof front);
    crypto_hash_sha512_update(&state, public_key.data(), public_key.size());
    crypto_hash_sha512_update(&state, alpha.data(), alpha.size());
    crypto_hash_sha512_update(&state, back, sizeof back);
    crypto_hash_sha512_final(&state, hash.data());
    if (cofactor_times(std::span(hash).first<32>(), out)) return true;
  }
  return false;  // happens with probability 2^-256
}

// Section 5.4.3: the first 16 bytes of SHA-512(suite || 2 || points || 0).
std::array<std::uint8_t, 16> challenge(std::initializer_list<const Point*> points) {
  const std::uint8_t front[2] = {kSuite, 0x02};
  const std::uint8_t back = 0x00;
  std::array<std::uint8_t, 64> hash;
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, front, sizeof front);
  for (const Point* p : points) crypto_hash_sha512_update(&state, p->data(), p->size());
  crypto_hash_sha512_update(&state, &back, 1);
  crypto_hash_sha512_final(&state, hash.data());
  std::array<std::uint8_t, 16> c;
  std::copy_n(hash.begin(), 16, c.begin());
  return c;
}

}  // namespace

bool is_valid_public_key(ByteView public_key) {
  if (public_key.size() != kPublicKeySize) return false;
  ed25519::detail::ensure_sodium();
  return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

Result<Output, CryptoError> verify(ByteView public_key, ByteView alpha, ByteView proof) {
  if (public_key.size() != kPublicKeySize) {
    return fail(CryptoError::length("VRF public key", kPublicKeySize, public_key.size()));
  }
  if (proof.size() != kProofSize) {
    return fail(CryptoError::length("VRF proof", kProofSize, proof.size()));
  }
  ed25519::detail::ensure_sodium();
  Point y, gamma;
  std::copy(public_key.begin(), public_key.end(), y.begin());
  std::copy_n(proof.begin(), 32, gamma.begin());
  Scalar c{}, s;
  std::copy_n(proof.begin() + 32, 16, c.begin());
  std::copy_n(proof.begin() + 48, 32, s.begin());

  // libsodium's multiplication refuses a point that its point check refuses (non-canonical, of
  // small order, outside the subgroup), and also a zero scalar; the point check, which costs
  // about as much again, runs only to tell these apart.
  Point cy, c_gamma;
  if (crypto_scalarmult_ed25519_noclamp(cy.data(), c.data(), y.data()) != 0) {
    if (crypto_core_ed25519_is_valid_point(y.data()) != 1) {
      return fail(CryptoError::invalid_public_key());
    }
    return fail(CryptoError::proof_mismatch());  // c = 0
  }
  if (crypto_scalarmult_ed25519_noclamp(c_gamma.data(), c.data(), gamma.data()) != 0) {
    return fail(CryptoError::malformed_proof());  // c != 0 here, so Gamma is refused
  }
  if (!ed25519::detail::below_order(s)) return fail(CryptoError::malformed_proof());

  // U = s B - c Y, V = s H - c Gamma; s = 0 is refused by libsodium and verifies no proof.
  Point h, sb, sh, u, v;
  if (!encode_to_curve(public_key, alpha, h) ||
      crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(sh.data(), s.data(), h.data()) != 0) {
    return fail(CryptoError::proof_mismatch());
  }
  crypto_core_ed25519_sub(u.data(), sb.data(), cy.data());
  crypto_core_ed25519_sub(v.data(), sh.data(), c_gamma.data());
  const auto expected = challenge({&y, &h, &gamma, &u, &v});
  if (sodium_memcmp(expected.data(), c.data(), expected.size()) != 0) {
    return fail(CryptoError::proof_mismatch());
  }

  // beta = SHA-512(suite || 3 || 8 Gamma || 0)
  Point cleared;
  cofactor_times(gamma, cleared);
  const std::uint8_t front[2] = {kSuite, 0x03};
  const std::uint8_t back = 0x00;
  Output beta;
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, front, sizeof front);
  crypto_hash_sha512_update(&state, cleared.data(), cleared.size());
  crypto_hash_sha512_update(&state, &back, 1);
  crypto_hash_sha512_final(&state, beta.data());
  return beta;
}

}  // namespace marvek::crypto::vrf
