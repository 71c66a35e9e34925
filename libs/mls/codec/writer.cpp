/*
 * Appends big-endian integers and length-prefixed vectors to a growing buffer. Multi-byte writes
 * reserve their space first, so the vector does not reallocate on its own and leave an unwiped
 * copy behind.
 */
#include "mls/codec/writer.hpp"

#include <algorithm>

#include "mls/codec/reader.hpp"

namespace marvek::mls::codec {

// The copy must come before the wipe, and the wipe before the swap, after which the old buffer is
// freed. With 7 bytes held, capacity 8 and 4 more wanted, max(11, 16) reserves 16.
void Writer::grow(std::size_t extra) {
  Bytes larger;
  larger.reserve(std::max(out_.size() + extra, 2 * out_.capacity()));
  larger.assign(out_.begin(), out_.end());
  secure_wipe(out_.data(), out_.size());
  out_.swap(larger);
}

void Writer::u16(std::uint16_t value) {
  room(2);
  out_.push_back(static_cast<std::uint8_t>(value >> 8));
  out_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::u32(std::uint32_t value) {
  room(4);
  for (int shift = 24; shift >= 0; shift -= 8)
    out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Writer::u64(std::uint64_t value) {
  room(8);
  for (int shift = 56; shift >= 0; shift -= 8)
    out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

Result<void, CodecError> Writer::varint(std::uint64_t value) {
  if (value > kMaxVarint) return fail(CodecError::value_too_large(value));
  if (value < 64) {
    u8(static_cast<std::uint8_t>(value));
  } else if (value < 16384) {
    // The width goes into the top two bits: 64 becomes 0x4040.
    u16(static_cast<std::uint16_t>(0x4000 | value));
  } else {
    u32(static_cast<std::uint32_t>(0x80000000U | value));
  }
  return {};
}

Result<void, CodecError> Writer::vector(ByteView bytes) {
  MARVEK_TRY_VOID(varint(bytes.size()));
  fixed(bytes);
  return {};
}

}  // namespace marvek::mls::codec
