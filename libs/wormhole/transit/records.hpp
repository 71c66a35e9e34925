#pragma once

// Transit records: a 4-byte big-endian length, then a secretbox whose 24-byte nonce is the
// record's number in big-endian, counted from 0 in each direction. A record out of order or that
// does not open ends the connection.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "wormhole/error/wormhole_error.hpp"

namespace marvek::wormhole::transit {

// Largest sealed record accepted (nonce, tag and 16 MiB of data).
inline constexpr std::size_t kMaxRecord = (16u << 20) + 40;
inline constexpr std::size_t kRecordOverhead = 40;  // nonce and tag

class RecordSealer {
 public:
  explicit RecordSealer(SecretBytes key) : key_(std::move(key)) {}
  // The whole record, length prefix included, appended to `out`.
  void seal(ByteView plaintext, Bytes& out);

 private:
  SecretBytes key_;
  std::uint64_t next_ = 0;
};

class RecordOpener {
 public:
  explicit RecordOpener(SecretBytes key) : key_(std::move(key)) {}
  // One record's body (what follows its length prefix): its plaintext, or Protocol.
  Result<Bytes, WormholeError> open(ByteView body);

 private:
  SecretBytes key_;
  std::uint64_t next_ = 0;
};

// Cuts a byte stream into record bodies. `push` appends received bytes; `next` gives the next
// whole body, nothing while one is incomplete, or Protocol for a length over kMaxRecord or below
// the overhead.
class RecordSplitter {
 public:
  void push(ByteView bytes);
  Result<std::optional<Bytes>, WormholeError> next();
  // The bytes still wanted for the record in progress (at least 1).
  std::size_t wanted() const noexcept;

 private:
  Bytes buffer_;
  std::size_t start_ = 0;
};

}  // namespace marvek::wormhole::transit
