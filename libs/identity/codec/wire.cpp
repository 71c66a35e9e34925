/*
 * Reading and writing of identity records rest on two primitives. On the reading side,
 * Cursor::take is the one place that moves the position, so the integer, header, tag and
 * length-prefixed readers inherit its bounds check, and MARVEK_TRY hands its error straight to
 * their caller. A reader that fails partway leaves the cursor after the fields it already took. On
 * the writing side, the put functions append to the caller's buffer, with integers laid out by
 * put_big_endian in the order big_endian reads them back.
 */
#include "identity/codec/wire.hpp"

#include <cassert>
#include <cstdlib>

namespace marvek::identity::codec {

Result<ByteView, IdentityError> Cursor::take(std::size_t n) noexcept {
  // Comparing n with what is left, rather than adding it to the position, cannot wrap for a huge
  // n. The position never passes the end, so remaining() cannot underflow either.
  if (n > remaining()) return fail(IdentityError::truncated());
  const ByteView out = input_.subspan(position_, n);
  position_ += n;
  return out;
}

namespace {

template <std::size_t N>
Result<std::uint64_t, IdentityError> big_endian(Cursor& cursor) noexcept {
  ByteView bytes = MARVEK_TRY(cursor.take(N));
  std::uint64_t value = 0;
  // Each step moves the earlier bytes up and puts the new one at the bottom: 01 02 03 gives 0x01,
  // 0x0102, then 0x010203. Eight bytes just fill the 64-bit value.
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

}  // namespace

Result<std::uint8_t, IdentityError> Cursor::u8() noexcept {
  std::uint64_t v = MARVEK_TRY(big_endian<1>(*this));
  return static_cast<std::uint8_t>(v);
}
Result<std::uint16_t, IdentityError> Cursor::u16() noexcept {
  std::uint64_t v = MARVEK_TRY(big_endian<2>(*this));
  return static_cast<std::uint16_t>(v);
}
Result<std::uint32_t, IdentityError> Cursor::u24() noexcept {
  std::uint64_t v = MARVEK_TRY(big_endian<3>(*this));
  return static_cast<std::uint32_t>(v);
}
Result<std::uint32_t, IdentityError> Cursor::u32() noexcept {
  std::uint64_t v = MARVEK_TRY(big_endian<4>(*this));
  return static_cast<std::uint32_t>(v);
}
Result<std::uint64_t, IdentityError> Cursor::u64() noexcept { return big_endian<8>(*this); }

Result<void, IdentityError> Cursor::finish() const noexcept {
  if (remaining() != 0) return fail(IdentityError::trailing_bytes());
  return {};
}

Result<void, IdentityError> check_size(ByteView input, std::size_t maximum) noexcept {
  if (input.size() > maximum) return fail(IdentityError::too_long());
  return {};
}

Result<void, IdentityError> read_header(Cursor& cursor, RecordKind kind) noexcept {
  std::uint8_t k = MARVEK_TRY(cursor.u8());
  // The kind is judged before the version is read, so a lone byte of the wrong kind reports the
  // kind and not truncation.
  if (k != static_cast<std::uint8_t>(kind)) return fail(IdentityError::wrong_kind(k));
  std::uint8_t version = MARVEK_TRY(cursor.u8());
  if (version != kRecordVersion) return fail(IdentityError::unsupported_version(version));
  return {};
}

Result<void, IdentityError> read_tag(Cursor& cursor, const AlgorithmTag& tag) noexcept {
  // Both bytes are taken before either is compared, so a one-byte tag is truncated even when that
  // byte differs.
  ByteView bytes = MARVEK_TRY(cursor.take(2));
  if (bytes[0] != tag[0] || bytes[1] != tag[1]) {
    return fail(
        IdentityError::unsupported_algorithm(static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1])));
  }
  return {};
}

Result<ByteView, IdentityError> read_u24_bytes(Cursor& cursor, std::uint32_t minimum,
                                               std::uint32_t maximum) noexcept {
  std::uint32_t length = MARVEK_TRY(cursor.u24());
  // The range is checked before the bytes are taken, so a length outside it is malformed whether
  // or not the bytes are present.
  if (length < minimum || length > maximum) {
    return fail(IdentityError::malformed("length out of range"));
  }
  return cursor.take(length);
}

Result<NumberedKey, IdentityError> read_u32_and_key(Cursor& cursor) {
  std::uint32_t number = MARVEK_TRY(cursor.u32());
  ByteView key = MARVEK_TRY(cursor.take(32));
  return NumberedKey{number, SecretArray<32>(key.first<32>())};
}

void put_header(Bytes& out, RecordKind kind) {
  out.push_back(static_cast<std::uint8_t>(kind));
  out.push_back(kRecordVersion);
}

void put_tag(Bytes& out, const AlgorithmTag& tag) { out.insert(out.end(), tag.begin(), tag.end()); }

void put_u8(Bytes& out, std::uint8_t value) { out.push_back(value); }

namespace {
void put_big_endian(Bytes& out, std::uint64_t value, int bytes) {
  // Starts at the highest byte: 0x010203 in three bytes shifts by 16, 8 and 0. Bits above the
  // requested width are not written.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
}  // namespace

void put_u16(Bytes& out, std::uint16_t value) { put_big_endian(out, value, 2); }
void put_u24(Bytes& out, std::uint32_t value) {
  assert(value <= 0xFFFFFF && "checked by the caller's type");
  put_big_endian(out, value, 3);
}
void put_u32(Bytes& out, std::uint32_t value) { put_big_endian(out, value, 4); }
void put_u64(Bytes& out, std::uint64_t value) { put_big_endian(out, value, 8); }

void put_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void put_u16_bytes(Bytes& out, ByteView bytes) {
  // A writer is only handed values whose length its prefix can hold.
  if (bytes.size() > 0xFFFF) {
    assert(false && "checked by the caller's type");
    // The abort still stops the program where NDEBUG removes the assert; otherwise the cast below
    // would turn a size of 0x10000 into a prefix of 0.
    std::abort();
  }
  put_u16(out, static_cast<std::uint16_t>(bytes.size()));
  put_bytes(out, bytes);
}

void put_u24_bytes(Bytes& out, ByteView bytes) {
  if (bytes.size() > 0xFFFFFF) {
    assert(false && "checked by the caller's type");
    std::abort();
  }
  put_u24(out, static_cast<std::uint32_t>(bytes.size()));
  put_bytes(out, bytes);
}

// No lengths are written: the three fixed spans always add 96 bytes, with the second at offset 32
// and the third at 64.
void put_key_triple(Bytes& out, std::span<const std::uint8_t, 32> first,
                    std::span<const std::uint8_t, 32> second,
                    std::span<const std::uint8_t, 32> third) {
  put_bytes(out, first);
  put_bytes(out, second);
  put_bytes(out, third);
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // 0xA5 splits into 0xA and 0x5 and gives "a5"; a small byte keeps its leading zero.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace marvek::identity::codec
