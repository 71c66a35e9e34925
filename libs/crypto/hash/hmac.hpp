#pragma once

// HMAC-SHA256 (RFC 2104) over crypto::sha256, with the key's pads made once for several
// messages: the short tags of key schedules and membership checks cost a few hash blocks, less
// than setting up a library MAC context each time.

#include <array>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "crypto/sha2.hpp"

namespace marvek::crypto {

class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256();  // wipes the pads

  // The tag of the concatenation of up to three parts.
  Sha256Digest tag(ByteView a, ByteView b = {}, ByteView c = {}) const;
  // The same written into `out`, which may overlap the parts (they are read first), for tags
  // that are key material and must not leave a returned copy behind.
  void tag_into(std::span<std::uint8_t, 32> out, ByteView a, ByteView b = {},
                ByteView c = {}) const;

 private:
  std::array<std::uint8_t, 64> inner_{};
  std::array<std::uint8_t, 64> outer_{};
};

inline Sha256Digest hmac_sha256(ByteView key, ByteView data) { return HmacSha256(key).tag(data); }

}  // namespace marvek::crypto
