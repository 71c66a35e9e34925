#pragma once

// The strict field readers every key-transparency decoder uses: each read checks what is left
// before it takes anything, and names its field in the error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "kt/codec/errors.hpp"

namespace marvek::kt::codec {

inline constexpr std::uint8_t kFormatVersion = 1;

// Message types and their maximum lengths.
enum class MessageType : std::uint8_t {
  LogDescriptor = 1,
  SignedHead = 2,
  LookupProof = 3,
  HistoryProof = 4,
  AuditResponse = 5,
  HeadEnvelope = 6,
  HeadEvidence = 7,
  HeadLeaf = 8,
  WitnessedCheckpoint = 9,
};

inline constexpr std::size_t kMaxLogDescriptor = 512;
inline constexpr std::size_t kMaxSignedHead = 148;
inline constexpr std::size_t kMaxHeadEnvelope = 150;
inline constexpr std::size_t kMaxHeadEvidence = 299;
inline constexpr std::size_t kHeadLeafSize = 74;
inline constexpr std::size_t kMaxWitnessedCheckpoint = 67'077;

// Limits of the shared length-prefixed and counted readers.
inline constexpr std::uint32_t kMaxLongBytes = 33'554'432;
inline constexpr std::size_t kMaxShortCount = 128;
inline constexpr std::size_t kMaxLongCount = 4096;

// TooLong when the input exceeds the message's maximum; called before anything is read.
Result<void, KtCodecError> check_length(ByteView input, std::size_t maximum);

class Reader {
 public:
  explicit Reader(ByteView input) noexcept : input_(input) {}

  std::size_t remaining() const noexcept { return input_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }

  // The version byte (must be 1) and the type byte (must be `type`), named "version" and
  // "type".
  Result<void, KtCodecError> header(MessageType type);

  Result<std::uint8_t, KtCodecError> u8(std::string_view field);
  Result<std::uint16_t, KtCodecError> u16(std::string_view field);
  Result<std::uint32_t, KtCodecError> u32(std::string_view field);
  Result<std::uint64_t, KtCodecError> u64(std::string_view field);
  Result<ByteView, KtCodecError> fixed(std::size_t size, std::string_view field);
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>, KtCodecError> array(std::string_view field) {
    const auto bytes = MARVEK_TRY(fixed(N, field));
    std::array<std::uint8_t, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = bytes[i];
    return out;
  }

  // A one-byte length (at most `maximum`), then that many bytes.
  Result<ByteView, KtCodecError> bytes_u8(std::string_view field, std::size_t maximum);
  // A big-endian 16-bit length (at most `maximum`), then that many bytes.
  Result<ByteView, KtCodecError> bytes_u16(std::string_view field, std::size_t maximum);
  // A big-endian 32-bit length (at most kMaxLongBytes; more is TooManyEntries), then the bytes.
  Result<ByteView, KtCodecError> bytes_u32(std::string_view field);

  // A one-byte count of entries (at most `maximum`, at most 128) each at least `entry_size`
  // bytes long; Truncated when they cannot fit in what is left.
  Result<std::size_t, KtCodecError> count_u8(std::string_view field, std::size_t maximum,
                                             std::size_t entry_size);
  // A big-endian 32-bit count (at most 4096 by default), as count_u8.
  Result<std::size_t, KtCodecError> count_u32(std::string_view field, std::size_t entry_size,
                                              std::size_t maximum = kMaxLongCount);

  // TrailingBytes when anything is left.
  Result<void, KtCodecError> finish() const;

 private:
  ByteView input_;
  std::size_t pos_ = 0;
};

}  // namespace marvek::kt::codec
