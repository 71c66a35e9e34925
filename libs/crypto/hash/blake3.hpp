#pragma once

// BLAKE3 in its plain hashing mode with a 32-byte output, one-shot or fed incrementally. Portable
// code: one chunk is compressed at a time, which is fast enough for tree labels and leaf hashes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"

namespace marvek::crypto {

using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3() noexcept;

  Blake3& update(ByteView data) noexcept;
  // The digest of everything fed so far; the hasher may go on being fed afterwards.
  Blake3Digest finalize() const noexcept;

 private:
  static constexpr std::size_t kBlockSize = 64;
  static constexpr std::size_t kChunkSize = 1024;
  // Enough for 2^54 chunks, far beyond any input here.
  static constexpr std::size_t kMaxDepth = 54;

  using Words = std::array<std::uint32_t, 8>;

  void push_chunk_chaining_value(Words cv) noexcept;

  // The chunk being filled.
  Words chunk_cv_;
  std::array<std::uint8_t, kBlockSize> block_{};
  std::size_t block_len_ = 0;
  std::size_t blocks_compressed_ = 0;
  std::uint64_t chunk_counter_ = 0;

  // Chaining values of completed subtrees, one per set bit of the count of chunks done.
  std::array<Words, kMaxDepth> stack_{};
  std::size_t stack_len_ = 0;
};

Blake3Digest blake3(ByteView data) noexcept;

}  // namespace marvek::crypto
