/*
 * Decodes bytes by moving one position forward through a borrowed view. The integer, vector and
 * nested reads come down to fixed(), the one place that advances the position, so its bounds check
 * covers them. Returned views and nested readers point into the same input, which must outlive
 * them.
 */
#include "mls/codec/reader.hpp"

namespace marvek::mls::codec {

Result<ByteView, CodecError> Reader::fixed(std::size_t size, std::string_view field) {
  // Comparing with the bytes left, rather than adding size to the position, cannot overflow. A
  // refused read leaves the position where it was.
  if (remaining() < size) return fail(CodecError::truncated(field));
  const ByteView out = input_.subspan(pos_, size);
  pos_ += size;
  return out;
}

Result<std::uint8_t, CodecError> Reader::u8(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(1, field));
  return bytes[0];
}

Result<std::uint16_t, CodecError> Reader::u16(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(2, field));
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

Result<std::uint32_t, CodecError> Reader::u32(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(4, field));
  std::uint32_t out = 0;
  for (const auto b : bytes) out = out << 8 | b;
  return out;
}

Result<std::uint64_t, CodecError> Reader::u64(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(8, field));
  std::uint64_t out = 0;
  for (const auto b : bytes) out = out << 8 | b;
  return out;
}

Result<std::uint32_t, CodecError> Reader::varint(std::string_view field) {
  if (empty()) return fail(CodecError::truncated(field));
  // The top two bits choose the width: 0, 1 and 2 give 1, 2 and 4 bytes, and 3 is reserved. For
  // 0x40 0x40 the prefix is 1, so two bytes are read; masking leaves 0, and 0 << 8 | 0x40 is 64,
  // the smallest value that width may hold.
  const std::uint8_t prefix = input_[pos_] >> 6;
  if (prefix == 3) return fail(CodecError::invalid_length_prefix(field));
  const std::size_t size = std::size_t{1} << prefix;
  const auto bytes = MARVEK_TRY(fixed(size, field));
  std::uint32_t value = bytes[0] & 0x3F;
  for (std::size_t i = 1; i < size; ++i) value = value << 8 | bytes[i];
  // The shortest form: a 2-byte length holds at least 64, a 4-byte one at least 16,384.
  if ((size == 2 && value < 64) || (size == 4 && value < 16384))
    return fail(CodecError::non_minimal_length(field));
  return value;
}

Result<ByteView, CodecError> Reader::vector(std::string_view field) {
  const std::uint32_t length = MARVEK_TRY(varint(field));
  // The length itself is already consumed when this fails, so the reader is not back at the start
  // of the vector.
  if (length > remaining()) return fail(CodecError::vector_too_long(field, length, remaining()));
  return fixed(length, field);
}

Result<Reader, CodecError> Reader::nested(std::string_view field) {
  const auto bytes = MARVEK_TRY(vector(field));
  return Reader(bytes);
}

Result<bool, CodecError> Reader::optional(std::string_view field) {
  const std::uint8_t tag = MARVEK_TRY(u8(field));
  if (tag > 1) return fail(CodecError::invalid_optional(field, tag));
  return tag == 1;
}

Result<void, CodecError> Reader::finish() const {
  if (!empty()) return fail(CodecError::trailing_bytes(remaining()));
  return {};
}

}  // namespace marvek::mls::codec
