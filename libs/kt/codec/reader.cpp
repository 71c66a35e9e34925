/*
 * Reads fields from a byte view while moving a single position forward. Nearly all reads go
 * through fixed(), which does the bounds check and the advance; integers and length-prefixed
 * fields are built on top of it. Errors come back as results that name the field, and a decoder
 * stops at the first one. A decoder calls check_length before reading, header() first and finish()
 * last.
 */
#include "kt/codec/reader.hpp"

namespace marvek::kt::codec {

Result<void, KtCodecError> check_length(ByteView input, std::size_t maximum) {
  if (input.size() > maximum) return fail(KtCodecError::too_long(maximum));
  return {};
}

// The version is settled before the type is read, so the single byte FF gives
// unsupported_version(255), not a truncated type.
Result<void, KtCodecError> Reader::header(MessageType type) {
  const std::uint8_t version = MARVEK_TRY(u8("version"));
  if (version != kFormatVersion) return fail(KtCodecError::unsupported_version(version));
  const std::uint8_t found = MARVEK_TRY(u8("type"));
  const auto expected = static_cast<std::uint8_t>(type);
  if (found != expected) return fail(KtCodecError::wrong_type(expected, found));
  return {};
}

// Returns a view into the input without copying, so the input must outlive it. The size is
// compared with what remains, not added to the position, so a huge size cannot overflow. On
// failure the position stays put; a size of zero succeeds even at the end.
Result<ByteView, KtCodecError> Reader::fixed(std::size_t size, std::string_view field) {
  if (remaining() < size) return fail(KtCodecError::truncated(field));
  const ByteView out = input_.subspan(pos_, size);
  pos_ += size;
  return out;
}

Result<std::uint8_t, KtCodecError> Reader::u8(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(1, field));
  return bytes[0];
}

namespace {

// Each step shifts the earlier bytes up by eight bits: 01 02 gives 1 * 256 + 2 = 258. Eight bytes
// are the most that fit.
std::uint64_t big_endian(ByteView bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

}  // namespace

Result<std::uint16_t, KtCodecError> Reader::u16(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(2, field));
  return static_cast<std::uint16_t>(big_endian(bytes));
}

Result<std::uint32_t, KtCodecError> Reader::u32(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(4, field));
  return static_cast<std::uint32_t>(big_endian(bytes));
}

Result<std::uint64_t, KtCodecError> Reader::u64(std::string_view field) {
  const auto bytes = MARVEK_TRY(fixed(8, field));
  return big_endian(bytes);
}

Result<ByteView, KtCodecError> Reader::bytes_u8(std::string_view field, std::size_t maximum) {
  const std::uint8_t length = MARVEK_TRY(u8(field));
  // A length over the limit is reported as such even when the input is also too short to hold it.
  if (length > maximum) return fail(KtCodecError::field_too_long(field, length, maximum));
  return fixed(length, field);
}

Result<ByteView, KtCodecError> Reader::bytes_u16(std::string_view field, std::size_t maximum) {
  const std::uint16_t length = MARVEK_TRY(u16(field));
  if (length > maximum) return fail(KtCodecError::field_too_long(field, length, maximum));
  return fixed(length, field);
}

Result<ByteView, KtCodecError> Reader::bytes_u32(std::string_view field) {
  const std::uint32_t length = MARVEK_TRY(u32(field));
  if (length > kMaxLongBytes) {
    return fail(KtCodecError::too_many_entries(field, length, kMaxLongBytes));
  }
  return fixed(length, field);
}

Result<std::size_t, KtCodecError> Reader::count_u8(std::string_view field, std::size_t maximum,
                                                   std::size_t entry_size) {
  const std::uint8_t count = MARVEK_TRY(u8(field));
  // The smaller limit applies and is the one named in the error: a maximum of 200 is cut to 128,
  // one of 48 stays.
  const std::size_t limit = maximum < kMaxShortCount ? maximum : kMaxShortCount;
  if (count > limit) return fail(KtCodecError::too_many_entries(field, count, limit));
  // Refuses impossible counts before the caller reserves memory: three entries of 32 bytes need 96
  // bytes left.
  if (std::size_t{count} * entry_size > remaining()) return fail(KtCodecError::truncated(field));
  return count;
}

Result<std::size_t, KtCodecError> Reader::count_u32(std::string_view field, std::size_t entry_size,
                                                    std::size_t maximum) {
  const std::uint32_t count = MARVEK_TRY(u32(field));
  if (count > maximum) return fail(KtCodecError::too_many_entries(field, count, maximum));
  // Widened to 64 bits so that the product is not computed in 32 bits, where it could wrap and
  // pass the test.
  if (std::uint64_t{count} * entry_size > remaining()) {
    return fail(KtCodecError::truncated(field));
  }
  return count;
}

Result<void, KtCodecError> Reader::finish() const {
  if (remaining() != 0) return fail(KtCodecError::trailing_bytes(remaining()));
  return {};
}

}  // namespace marvek::kt::codec
