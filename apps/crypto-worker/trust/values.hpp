#pragma once

// Key-transparency directory values as the worker compares them with what it published, and the
// queue of values this device asked a server to publish.

#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto-worker/state/records.hpp"
#include "crypto-worker/trust/errors.hpp"

namespace marvek::crypto_worker::trust {

inline constexpr std::size_t kMaxDirectoryData = 4096;

struct DirectoryValue {
  std::uint16_t format = 0;
  Bytes data;  // at most kMaxDirectoryData bytes
  friend bool operator==(const DirectoryValue&, const DirectoryValue&) = default;
};

// The format number and the data's length, each 16 bits big-endian, then the data. The data must
// be within its bound; values come from decoders that check it.
Bytes encode_directory_value(const DirectoryValue& value);
Result<DirectoryValue, TrustError> decode_directory_value(ByteView bytes);

// Adds a value that a later binding should not push out: nothing when an equal value is already
// listed; otherwise it goes just before the last entry (the latest binding), and a list that held
// 16 or more loses its first entry.
void queue_pending_value(std::vector<state::ByteString>& published, ByteView value);

}  // namespace marvek::crypto_worker::trust
