#pragma once

// The 16-byte header in front of every video worker message, in either direction. Both the
// desktop and the video worker parse it here.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::ipc::video {

inline constexpr std::size_t kHeaderSize = 16;

// Wire layout, big-endian: version u16 (1), kind u8, flag u8, timestamp u64, body length u32.
struct VideoHeader {
  std::uint64_t timestamp = 0;
  std::uint32_t length = 0;  // of the body that follows; bounded by each kind's own reader
  std::uint8_t kind = 0;
  bool flag = false;
  friend bool operator==(const VideoHeader&, const VideoHeader&) = default;
};

// Refuses a header of another version, an unknown kind, or a flag on a kind that has none, with
// an invalid-data error "invalid video worker message".
Result<VideoHeader, IoError> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes);

}  // namespace marvek::ipc::video
