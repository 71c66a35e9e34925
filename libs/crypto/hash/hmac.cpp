#include "crypto/hash/hmac.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace marvek::crypto {

HmacSha256::HmacSha256(ByteView key) {
  if (key.size() > inner_.size()) {
    auto digest = sha256({key});
    std::copy(digest.begin(), digest.end(), inner_.begin());
    OPENSSL_cleanse(digest.data(), digest.size());
  } else {
    std::copy(key.begin(), key.end(), inner_.begin());
  }
  for (std::size_t i = 0; i < inner_.size(); ++i) {
    outer_[i] = inner_[i] ^ 0x5c;
    inner_[i] ^= 0x36;
  }
}

HmacSha256::~HmacSha256() {
  OPENSSL_cleanse(inner_.data(), inner_.size());
  OPENSSL_cleanse(outer_.data(), outer_.size());
}

Sha256Digest HmacSha256::tag(ByteView a, ByteView b, ByteView c) const {
  auto inner = sha256({inner_, a, b, c});
  const auto out = sha256({outer_, inner});
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

}  // namespace marvek::crypto
