#include "crypto/pake/spake2.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/random.hpp"
#include "crypto/ed25519_internal.hpp"
#include "crypto/hash/hkdf.hpp"
#include "crypto/sha2.hpp"

namespace marvek::crypto::spake2 {

const std::array<std::uint8_t, 32> kPointM = {
    0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f, 0x8c, 0x78, 0x54, 0x96, 0x3b,
    0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6, 0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
const std::array<std::uint8_t, 32> kPointN = {
    0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72, 0xea, 0xf9, 0xc3, 0xc6, 0x32,
    0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65, 0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

const std::array<std::uint8_t, 32> kPointS = {
    0x6f, 0x00, 0xda, 0xe8, 0x7c, 0x1b, 0xe1, 0xa7, 0x3b, 0x59, 0x22, 0xef, 0x43, 0x1c, 0xd8, 0xf5,
    0x78, 0x79, 0x56, 0x9c, 0x22, 0x2d, 0x22, 0xb1, 0xcd, 0x71, 0xe8, 0x54, 0x6a, 0xb8, 0xe6, 0xf1};

namespace {

using Point = std::array<std::uint8_t, 32>;

// A big-endian number of up to 64 bytes, reduced mod l into a little-endian scalar.
void reduce_big_endian(ByteView in, std::span<std::uint8_t, 32> out) {
  std::array<std::uint8_t, 64> wide{};
  std::reverse_copy(in.begin(), in.end(), wide.begin());
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  secure_wipe(wide.data(), wide.size());
}

// n P, with the identity for n = 0 (libsodium refuses to return it).
Point times(std::span<const std::uint8_t, 32> n, const Point* p) {
  Point out{};
  const int rc = p == nullptr ? crypto_scalarmult_ed25519_base_noclamp(out.data(), n.data())
                              : crypto_scalarmult_ed25519_noclamp(out.data(), n.data(), p->data());
  if (rc != 0) {
    out.fill(0);
    out[0] = 1;
  }
  return out;
}

}  // namespace

Result<std::array<std::uint8_t, 32>, CryptoError> parse_message(Side from, ByteView message) {
  if (message.size() != kMessageSize) {
    return fail(CryptoError::length("SPAKE2 message", kMessageSize, message.size()));
  }
  if (message[0] != static_cast<std::uint8_t>(from)) return fail(CryptoError::invalid_message());
  ed25519::detail::ensure_sodium();
  Point p;
  std::copy(message.begin() + 1, message.end(), p.begin());
  // Canonical, on the curve, in the prime-order subgroup and not of small order; the identity is
  // of small order in every encoding.
  if (crypto_core_ed25519_is_valid_point(p.data()) != 1)
    return fail(CryptoError::invalid_message());
  return p;
}

Result<Exchange, CryptoError> Exchange::start(Side side, ByteView password, ByteView id_a,
                                              ByteView id_b,
                                              std::span<const std::uint8_t, kEntropySize> entropy) {
  ed25519::detail::ensure_sodium();
  Exchange e;
  e.side_ = side;
  reduce_big_endian(entropy, e.scalar_.mutable_view());
  SecretArray<48> expanded;
  MARVEK_TRY_VOID(hkdf_sha256(HkdfMode::ExtractAndExpand, password, {}, as_bytes("SPAKE2 pw"),
                              expanded.mutable_view()));
  reduce_big_endian(expanded.view(), e.password_.mutable_view());
  Sha256Digest pw_hash = sha256({password});
  e.password_hash_ = SecretArray<32>(std::span<const std::uint8_t, 32>(pw_hash));
  secure_wipe(pw_hash.data(), pw_hash.size());
  e.id_a_hash_ = sha256({id_a});
  e.id_b_hash_ = sha256({id_b});

  // x G + w M (or y G + w N)
  const Point& blind = side == Side::A ? kPointM : side == Side::B ? kPointN : kPointS;
  Point xg = times(e.scalar_.view(), nullptr);
  Point wm = times(e.password_.view(), &blind);
  e.message_[0] = static_cast<std::uint8_t>(side);
  const int added = crypto_core_ed25519_add(e.message_.data() + 1, xg.data(), wm.data());
  // w M alone would let a reader test guessed passwords offline.
  secure_wipe(xg.data(), xg.size());
  secure_wipe(wm.data(), wm.size());
  if (added != 0) return fail(CryptoError::library_failure());
  return e;
}

Result<Exchange, CryptoError> Exchange::start(Side side, ByteView password, ByteView id_a,
                                              ByteView id_b) {
  SecretArray<kEntropySize> entropy;
  if (!fill_random(entropy.mutable_view())) return fail(CryptoError::randomness_unavailable());
  return start(side, password, id_a, id_b, entropy.view());
}

Result<Exchange, CryptoError> Exchange::start_symmetric(
    ByteView password, ByteView id, std::span<const std::uint8_t, kEntropySize> entropy) {
  return start(Side::Symmetric, password, id, id, entropy);
}

Result<Exchange, CryptoError> Exchange::start_symmetric(ByteView password, ByteView id) {
  return start(Side::Symmetric, password, id, id);
}

Result<Key, CryptoError> Exchange::finish(ByteView peer_message) const {
  const Side peer = side_ == Side::Symmetric ? Side::Symmetric
                    : side_ == Side::A       ? Side::B
                                             : Side::A;
  const Point theirs = MARVEK_TRY(parse_message(peer, peer_message));
  // A symmetric side that gets its own message back would agree with itself.
  if (side_ == Side::Symmetric &&
      std::equal(peer_message.begin(), peer_message.end(), message_.begin(), message_.end())) {
    return fail(CryptoError::invalid_message());
  }

  // K = x Y - (x w) N, so that a valid Y never makes libsodium refuse: x Y is not the identity
  // for a point of the subgroup and x != 0, and x w = 0 or a difference of zero is handled.
  const Point& unblind = side_ == Side::Symmetric ? kPointS : side_ == Side::A ? kPointN : kPointM;
  SecretArray<32> xw;
  crypto_core_ed25519_scalar_mul(xw.mutable_view().data(), scalar_.view().data(),
                                 password_.view().data());
  Point xy = times(scalar_.view(), &theirs);
  Point xwn = times(xw.view(), &unblind);
  Point k;
  crypto_core_ed25519_sub(k.data(), xy.data(), xwn.data());

  const ByteView mine = ByteView(message_).subspan(1);
  const ByteView other = peer_message.subspan(1);
  Sha256Digest key;
  if (side_ == Side::Symmetric) {
    const bool mine_first =
        std::lexicographical_compare(mine.begin(), mine.end(), other.begin(), other.end());
    sha256({password_hash_.view(), id_a_hash_, mine_first ? mine : other, mine_first ? other : mine,
            k},
           key);
  } else {
    const ByteView x_msg = side_ == Side::A ? mine : other;
    const ByteView y_msg = side_ == Side::A ? other : mine;
    sha256({password_hash_.view(), id_a_hash_, id_b_hash_, x_msg, y_msg, k}, key);
  }
  Key out{std::span<const std::uint8_t, 32>(key)};
  secure_wipe(key.data(), key.size());
  secure_wipe(k.data(), k.size());
  secure_wipe(xy.data(), xy.size());
  secure_wipe(xwn.data(), xwn.size());
  return out;
}

}  // namespace marvek::crypto::spake2
