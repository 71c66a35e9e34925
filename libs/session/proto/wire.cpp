/*
 * Decodes the uncommon varints and keys that the inline readers hand over, skips fields a record
 * does not list, and checks text for UTF-8. All reads move one shared position in the Reader; a
 * failure stores its error there and returns false, which callers pass straight up. A key must be
 * read before its field is skipped, since the wire type decides how many bytes follow.
 */
#include "session/proto/wire.hpp"

#include "base/utf8.hpp"

namespace marvek::session::proto::wire {

bool Reader::read_varint_slow(std::uint64_t& out) {
  if (remaining() >= 10) [[likely]] {
    // Ten bytes are there, so the loop needs no bounds checks.
    std::uint64_t value = 0;
    // Nine bytes of seven bits fill bits 0 to 62, low group first: 80 80 04 gives 4 << 14 = 65536.
    for (unsigned i = 0; i < 9; ++i) {
      const std::uint64_t byte = p_[i];
      value |= (byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        p_ += i + 1;
        out = value;
        return true;
      }
    }
    // Only bit 63 is left, so a larger byte would overflow 64 bits or continue into an eleventh
    // byte.
    if (p_[9] > 1) [[unlikely]]
      return fail(DecodeError::invalid_varint());
    out = value | (std::uint64_t{p_[9]} << 63);
    p_ += 10;
    return true;
  }
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (p_ == end_) [[unlikely]]
      return fail(DecodeError::invalid_varint());
    const std::uint8_t byte = *p_++;
    if (i == 9) {
      // The tenth byte holds only the 64th bit.
      if (byte > 1) [[unlikely]]
        return fail(DecodeError::invalid_varint());
      out = value | (std::uint64_t{byte} << 63);
      return true;
    }
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      out = value;
      return true;
    }
  }
  return fail(DecodeError::invalid_varint());  // not reached
}

bool Reader::read_key_slow(std::uint32_t& number, WireType& type) {
  std::uint64_t key = 0;
  if (!read_varint(key)) return false;
  if (key > 0xFFFF'FFFFu) [[unlikely]]
    return fail(DecodeError::invalid_key(key));
  const auto raw_type = static_cast<std::uint32_t>(key & 7);
  // Checked before the number, so byte 06 reports wire type 6 rather than field number zero.
  if (raw_type > 5) [[unlikely]]
    return fail(DecodeError::invalid_wire_type_value(raw_type));
  number = static_cast<std::uint32_t>(key >> 3);
  if (number == 0) [[unlikely]]
    return fail(DecodeError::invalid_tag());
  type = static_cast<WireType>(raw_type);
  return true;
}

bool skip_field(Reader& r, std::uint32_t number, WireType type, int budget) {
  if (budget <= 0) [[unlikely]]
    return r.fail(DecodeError::recursion_limit());
  std::size_t skip = 0;
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored = 0;
      return r.read_varint(ignored);
    }
    case WireType::SixtyFourBit:
      skip = 8;
      break;
    case WireType::ThirtyTwoBit:
      skip = 4;
      break;
    case WireType::LengthDelimited: {
      std::uint64_t length = 0;
      if (!r.read_varint(length)) return false;
      // Compared in 64 bits before the cast, because take moves the position without any check.
      if (length > r.remaining()) [[unlikely]]
        return r.fail(DecodeError::buffer_underflow());
      r.take(static_cast<std::size_t>(length));
      return true;
    }
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner = 0;
        WireType inner_type = WireType::Varint;
        if (!r.read_key(inner, inner_type)) return false;
        if (inner_type == WireType::EndGroup) {
          if (inner != number) [[unlikely]]
            return r.fail(DecodeError::unexpected_end_group());
          return true;
        }
        // Each level costs one: from a budget of 100, the hundredth nested group runs with 1, and
        // a field inside it gets 0 and fails. The end key is handled above, so closing a group
        // costs nothing.
        if (!skip_field(r, inner, inner_type, budget - 1)) return false;
      }
    case WireType::EndGroup:
      return r.fail(DecodeError::unexpected_end_group());
  }
  if (skip > r.remaining()) [[unlikely]]
    return r.fail(DecodeError::buffer_underflow());
  r.take(skip);
  return true;
}

bool valid_utf8(const std::uint8_t* data, std::size_t size) noexcept {
  // Text is mostly ASCII; check eight bytes at a time before the full validator.
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    // A set high bit marks a non-ASCII byte; the next loop finds it within this chunk.
    if (chunk & 0x8080'8080'8080'8080ull) break;
  }
  for (; i < size && data[i] < 0x80; ++i) {
  }
  return i == size || is_valid_utf8(data + i, size - i);
}

}  // namespace marvek::session::proto::wire
