/*
 * Appends raw bytes and big-endian integers to the end of a buffer, leaving what it already holds
 * in place.
 */
#pragma once

// Big-endian writers for the directory's proof encodings.

#include <cstdint>

#include "base/bytes.hpp"

namespace marvek::kt::wire {

inline void put(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Writes the highest of the `width` bytes first: 4,101 at width 2 gives 0x10, 0x05. Bits above the
// width are dropped silently, so callers must check ranges beforehand.
inline void put_be(Bytes& out, std::uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline void put_u16(Bytes& out, std::uint64_t value) { put_be(out, value, 2); }
inline void put_u32(Bytes& out, std::uint64_t value) { put_be(out, value, 4); }
inline void put_u64(Bytes& out, std::uint64_t value) { put_be(out, value, 8); }

}  // namespace marvek::kt::wire
