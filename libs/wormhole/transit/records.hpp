#pragma once

// Transit records: a 4-byte big-endian length, then a secretbox whose 24-byte nonce is the
// record's number in big-endian, counted from 0 in each direction. A record out of order or that
// does not open ends the connection.
//
// The bulk path seals and opens records in place, in buffers kept for the connection's life, so
// a record costs no allocation and no copy besides the cipher's own pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "wormhole/error/wormhole_error.hpp"

namespace marvek::wormhole::transit {

// Largest sealed record accepted (nonce, tag and 16 MiB of data).
inline constexpr std::size_t kMaxRecord = (16u << 20) + 40;
inline constexpr std::size_t kRecordOverhead = 40;  // nonce and tag
// Where a record's plaintext starts within the whole record: length prefix, nonce, tag.
inline constexpr std::size_t kRecordHeader = 4 + kRecordOverhead;

class RecordSealer {
 public:
  explicit RecordSealer(SecretBytes key) : key_(std::move(key)) {}
  // The whole record, length prefix included, appended to `out`.
  void seal(ByteView plaintext, Bytes& out);
  // `record` holds kRecordHeader bytes of room and then the plaintext; the prefix, nonce and tag
  // are written before it and the plaintext is encrypted where it lies.
  void seal_in_place(std::span<std::uint8_t> record);
  // The same in two steps, so records numbered in order can be sealed side by side.
  std::uint64_t take_number() noexcept { return next_++; }
  void seal_numbered(std::span<std::uint8_t> record, std::uint64_t number) const;

 private:
  SecretBytes key_;
  std::uint64_t next_ = 0;
};

class RecordOpener {
 public:
  explicit RecordOpener(SecretBytes key) : key_(std::move(key)) {}
  // One record's body (what follows its length prefix): its plaintext, or Protocol.
  Result<Bytes, WormholeError> open(ByteView body);
  // The same, decrypting within `body`: the plaintext is its tail past the nonce and tag.
  Result<std::span<std::uint8_t>, WormholeError> open_in_place(std::span<std::uint8_t> body);
  // The same in two steps, so records numbered in order can be opened side by side; a record
  // whose number was taken and that fails to open ends the connection.
  std::uint64_t take_number() noexcept { return next_++; }
  Result<std::span<std::uint8_t>, WormholeError> open_numbered(std::span<std::uint8_t> body,
                                                               std::uint64_t number) const;

 private:
  SecretBytes key_;
  std::uint64_t next_ = 0;
};

// Cuts a byte stream into record bodies. `push` appends received bytes (or `prepare` gives room
// for a read straight into the buffer, and `commit` counts what it got); `next` gives the next
// whole body, nothing while one is incomplete, or Protocol for a length over kMaxRecord or below
// the overhead.
class RecordSplitter {
 public:
  void push(ByteView bytes);
  // Room for at least `at_least` more bytes. Bodies given out before are no longer valid.
  std::span<std::uint8_t> prepare(std::size_t at_least);
  void commit(std::size_t n) noexcept { end_ += n; }
  Result<std::optional<Bytes>, WormholeError> next();
  // The next body within the buffer, valid until the next `push` or `prepare`.
  Result<std::optional<std::span<std::uint8_t>>, WormholeError> next_in_place();
  // The bytes still wanted for the record in progress (at least 1).
  std::size_t wanted() const noexcept;

 private:
  Bytes buffer_;  // its whole size is room; [start_, end_) holds the unread bytes
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace marvek::wormhole::transit
