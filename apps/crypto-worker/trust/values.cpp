/*
 * Converts directory values to and from their byte form and keeps the bounded list of values
 * awaiting publication. Decoding accepts exactly what encoding writes for data within the bound,
 * so equal values have equal bytes and can be compared in that form.
 */
#include "crypto-worker/trust/values.hpp"

#include <algorithm>
#include <iterator>

#include "crypto-worker/state/server.hpp"

namespace marvek::crypto_worker::trust {

Bytes encode_directory_value(const DirectoryValue& value) {
  Bytes out;
  out.reserve(4 + value.data.size());
  // Fits 16 bits because callers keep the data within kMaxDirectoryData.
  const auto size = static_cast<std::uint16_t>(value.data.size());
  out.push_back(static_cast<std::uint8_t>(value.format >> 8));
  out.push_back(static_cast<std::uint8_t>(value.format));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
  out.insert(out.end(), value.data.begin(), value.data.end());
  return out;
}

Result<DirectoryValue, TrustError> decode_directory_value(ByteView bytes) {
  if (bytes.size() < 4) {
    return fail(TrustError::bad_directory_value("a directory value is shorter than its header"));
  }
  // High byte first: 01 02 means 258 bytes.
  const std::size_t size = (std::size_t{bytes[2]} << 8) | bytes[3];
  if (size > kMaxDirectoryData) {
    return fail(TrustError::bad_directory_value("a directory value holds more than 4096 bytes"));
  }
  // Trailing bytes are refused as well as missing ones.
  if (bytes.size() != 4 + size) {
    return fail(
        TrustError::bad_directory_value("a directory value's length does not match its data"));
  }
  DirectoryValue value;
  value.format = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  value.data.assign(bytes.begin() + 4, bytes.end());
  return value;
}

void queue_pending_value(std::vector<state::ByteString>& published, ByteView value) {
  const bool listed = std::any_of(published.begin(), published.end(), [&](const auto& entry) {
    return std::equal(entry.bytes.begin(), entry.bytes.end(), value.begin(), value.end());
  });
  if (listed) return;
  const bool full = published.size() >= state::kMaxPublished;
  // An empty list has no last entry to step back to, so the value goes at the end.
  const auto at = published.empty() ? published.end() : std::prev(published.end());
  published.insert(at, state::ByteString{Bytes(value.begin(), value.end())});
  // Measured before the insertion: 16 entries become 17, then 16 again.
  if (full) published.erase(published.begin());
}

}  // namespace marvek::crypto_worker::trust
