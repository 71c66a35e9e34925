#pragma once

// Writing the TLS presentation language of MLS, the inverse of `Reader`: lengths always in their
// shortest form.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mls/codec/error.hpp"

namespace marvek::mls::codec {

// What is written may be secret (group states, key packages with their private keys), so no
// buffer of a writer is released unwiped: a full one is copied to a larger one and wiped, and a
// writer wipes what it still holds when it goes.
class Writer {
 public:
  Writer() = default;
  Writer(Writer&& other) noexcept : out_(std::move(other.out_)) { other.out_.clear(); }
  Writer& operator=(Writer&& other) noexcept {
    if (this != &other) {
      secure_wipe(out_.data(), out_.size());
      out_ = std::move(other.out_);
      other.out_.clear();
    }
    return *this;
  }
  ~Writer() { secure_wipe(out_.data(), out_.size()); }

  void u8(std::uint8_t value) {
    room(1);
    out_.push_back(value);
  }
  void u16(std::uint16_t value);
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  // Raw bytes with no length (fixed-size fields).
  void fixed(ByteView bytes) {
    room(bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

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
  void optional(bool present) { u8(present ? 1 : 0); }

  const Bytes& bytes() const noexcept { return out_; }
  Bytes take() && {
    Bytes out = std::move(out_);
    out_.clear();
    return out;
  }

 private:
  // Makes room for `extra` more bytes without the vector reallocating by itself.
  void room(std::size_t extra) {
    if (out_.capacity() - out_.size() < extra) grow(extra);
  }
  void grow(std::size_t extra);

  Bytes out_;
};

}  // namespace marvek::mls::codec
