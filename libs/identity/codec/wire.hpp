#pragma once

// What every identity record shares on the wire: the two-byte header, big-endian integers,
// algorithm tags, u24-length fields, and the strict cursor the readers work on. Readers check
// the record's size limit before anything else and take fields in wire order; taking more bytes
// than are left fails with `Truncated`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "identity/error/identity_error.hpp"

namespace marvek::identity::codec {

enum class RecordKind : std::uint8_t {
  DeviceSigningCertificate = 0x01,
  DeviceCertificate = 0x02,
  DeviceCredential = 0x03,
  DeviceRevocation = 0x04,
  AccountStatement = 0x06,
  LinkPakeMessage = 0x10,
  LinkDeviceOffer = 0x11,
  SealedLinkBundle = 0x12,
  KeyStoreTransfer = 0x13,
  SealedValue = 0x20,
  KeyStore = 0x21,
  RecoveryContent = 0x22,
};

inline constexpr std::uint8_t kRecordVersion = 1;

// Algorithm tags, compared as two bytes.
using AlgorithmTag = std::array<std::uint8_t, 2>;
inline constexpr AlgorithmTag kCompositeTag{0xFE, 0x01};
inline constexpr AlgorithmTag kEd25519Tag{0x08, 0x07};
inline constexpr AlgorithmTag kXWingTag{0x64, 0x7A};

class Cursor {
 public:
  explicit Cursor(ByteView input) noexcept : input_(input) {}

  std::size_t position() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return input_.size() - position_; }

  // The next n bytes, borrowed from the input.
  Result<ByteView, IdentityError> take(std::size_t n) noexcept;
  Result<std::uint8_t, IdentityError> u8() noexcept;
  Result<std::uint16_t, IdentityError> u16() noexcept;
  Result<std::uint32_t, IdentityError> u24() noexcept;
  Result<std::uint32_t, IdentityError> u32() noexcept;
  Result<std::uint64_t, IdentityError> u64() noexcept;

  template <std::size_t N>
  Result<std::array<std::uint8_t, N>, IdentityError> array() noexcept {
    ByteView bytes = MARVEK_TRY(take(N));
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = bytes[i];
    return out;
  }

  // `TrailingBytes` unless every byte was taken.
  Result<void, IdentityError> finish() const noexcept;

 private:
  ByteView input_;
  std::size_t position_ = 0;
};

// `TooLong` when the input exceeds the kind's largest size; checked before anything else.
Result<void, IdentityError> check_size(ByteView input, std::size_t maximum) noexcept;

// Kind byte, then version 1: `Truncated`, `WrongKind`, `UnsupportedVersion`.
Result<void, IdentityError> read_header(Cursor& cursor, RecordKind kind) noexcept;

// Two tag bytes that must equal `tag`: `Truncated`, or `UnsupportedAlgorithm` with the bytes
// read as a big-endian u16.
Result<void, IdentityError> read_tag(Cursor& cursor, const AlgorithmTag& tag) noexcept;

// A u24 length in [minimum, maximum] ("length out of range"), then that many bytes (borrowed).
Result<ByteView, IdentityError> read_u24_bytes(Cursor& cursor, std::uint32_t minimum,
                                               std::uint32_t maximum) noexcept;

struct NumberedKey {
  std::uint32_t number = 0;
  SecretArray<32> key;
};
// A u32, then a 32-byte value in its own wiped buffer.
Result<NumberedKey, IdentityError> read_u32_and_key(Cursor& cursor);

void put_header(Bytes& out, RecordKind kind);
void put_tag(Bytes& out, const AlgorithmTag& tag);
void put_u8(Bytes& out, std::uint8_t value);
void put_u16(Bytes& out, std::uint16_t value);
void put_u24(Bytes& out, std::uint32_t value);
void put_u32(Bytes& out, std::uint32_t value);
void put_u64(Bytes& out, std::uint64_t value);
void put_bytes(Bytes& out, ByteView bytes);
// A u16 length and the bytes; a longer value is a programming error.
void put_u16_bytes(Bytes& out, ByteView bytes);
// A u24 length and the bytes; a longer value is a programming error.
void put_u24_bytes(Bytes& out, ByteView bytes);
void put_key_triple(Bytes& out, std::span<const std::uint8_t, 32> first,
                    std::span<const std::uint8_t, 32> second,
                    std::span<const std::uint8_t, 32> third);

// Lower-case hexadecimal, high nibble first, no separators.
std::string to_hex(ByteView bytes);

}  // namespace marvek::identity::codec
