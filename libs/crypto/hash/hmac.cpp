/*
 * Computes HMAC-SHA256 by hashing the inner pad with the message parts, then the outer pad with
 * that digest. The constructor derives both pads from the key, and later tags reuse them
 * unchanged.
 */
#include "crypto/hash/hmac.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <span>

namespace marvek::crypto {

HmacSha256::HmacSha256(ByteView key) {
  // A key over 64 bytes is replaced by its 32-byte hash; the rest of the pad stays zero either
  // way.
  if (key.size() > inner_.size()) {
    sha256({key}, std::span(inner_).first<32>());
  } else {
    std::copy(key.begin(), key.end(), inner_.begin());
  }
  for (std::size_t i = 0; i < inner_.size(); ++i) {
    // The outer pad must be taken before inner_ is overwritten on the next line.
    outer_[i] = inner_[i] ^ 0x5c;
    inner_[i] ^= 0x36;
  }
}

HmacSha256::~HmacSha256() {
  OPENSSL_cleanse(inner_.data(), inner_.size());
  OPENSSL_cleanse(outer_.data(), outer_.size());
}

void HmacSha256::tag_into(std::span<std::uint8_t, 32> out, ByteView a, ByteView b,
                          ByteView c) const {
  Sha256Digest inner;
  sha256({inner_, a, b, c}, inner);
  sha256({outer_, inner}, out);
  OPENSSL_cleanse(inner.data(), inner.size());
}

Sha256Digest HmacSha256::tag(ByteView a, ByteView b, ByteView c) const {
  Sha256Digest out;
  tag_into(out, a, b, c);
  return out;
}

}  // namespace marvek::crypto
