#pragma once

// Writing the TLS presentation language of MLS, the inverse of `Reader`: lengths always in their
// shortest form.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/codec/error.hpp"

namespace marvek::mls::codec {

class Writer {
 public:
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u16(std::uint16_t value);
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  // Raw bytes with no length (fixed-size fields).
  void fixed(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  // ValueTooLarge for 2^30 or more.
  Result<void, CodecError> varint(std::uint64_t value);
  // opaque<V>: the length, then the bytes.
  Result<void, CodecError> vector(ByteView bytes);
  // A vector whose content `body(Writer&)` writes (vectors of structures, nested structures).
  template <class Body>
  Result<void, CodecError> nested(Body body) {
    Writer inner;
    MARVEK_TRY_VOID(body(inner));
    return vector(inner.out_);
  }
  // The presence byte of optional<T>; the caller writes the value after a true one.
  void optional(bool present) { out_.push_back(present ? 1 : 0); }

  const Bytes& bytes() const noexcept { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace marvek::mls::codec
