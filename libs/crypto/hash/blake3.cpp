/*
 * Computes 32-byte BLAKE3 digests of input that may arrive in pieces of any size. Input is cut
 * into 1024-byte chunks of sixteen 64-byte blocks; each chunk is reduced to a chaining value, and
 * these are merged in pairs up a binary tree. update compresses blocks and keeps finished subtrees
 * on a stack, while finalize closes the last chunk and folds the stack into the root. The last
 * block seen always stays buffered, because only finalize knows that it is the last. Long input
 * takes a four-lane path that must give the same chaining values as the scalar one.
 */
#include "crypto/hash/blake3.hpp"

#include <algorithm>
#include <bit>

namespace marvek::crypto {
namespace {

// The starting chaining value of each chunk and each parent node; its first four words also fill
// state words 8 to 11 in every compression.
constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Separate bits, combined with |. They go into the last state word, so equal bytes in different
// roles give different results.
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;

constexpr std::array<int, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// The message word order of each of the seven rounds: the permutation applied round after round.
constexpr std::array<std::array<int, 16>, 7> make_schedule() {
  std::array<std::array<int, 16>, 7> out{};
  for (int i = 0; i < 16; ++i) out[0][i] = i;
  for (int r = 1; r < 7; ++r) {
    // Position i takes the word that stood at kPermutation[i] one round earlier. For position 0
    // this gives word 0, then word 2, then kPermutation[2] = 3.
    for (int i = 0; i < 16; ++i) out[r][i] = out[r - 1][kPermutation[i]];
  }
  return out;
}
// Built at compile time, so the rounds only look up indices and never move the message words.
constexpr auto kSchedule = make_schedule();

// Four whole chunks side by side, one per lane of a 128-bit vector (plain SSE2 on x86-64, what
// the compiler gives elsewhere): the chunk counters are `counter` to `counter + 3`.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 16, 12, 8 and 7. Unsigned
// lanes make the right shift fill with zeros.
inline Lanes rotr(Lanes v, int n) noexcept { return (v >> n) | (v << (32 - n)); }

// The same steps as g below, on four states at once. A change to one must be made in the other, or
// digests would depend on the input's length.
inline void g4(std::array<Lanes, 16>& s, int a, int b, int c, int d, Lanes x, Lanes y) noexcept {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// Reads exactly 4096 bytes from `chunks`. The root flag is never set, so none of the four may be
// the only chunk of the input.
void hash_four_chunks(const std::uint8_t* chunks, std::uint64_t counter,
                      std::array<std::array<std::uint32_t, 8>, 4>& out) noexcept {
  std::array<Lanes, 8> cv;
  for (int i = 0; i < 8; ++i) cv[i] = Lanes{kIv[i], kIv[i], kIv[i], kIv[i]};
  Lanes counter_low, counter_high;
  for (int lane = 0; lane < 4; ++lane) {
    // The lane is added in 64 bits before the split, so a carry reaches the high word. A counter
    // of 0xFFFFFFFE gives low words 0xFFFFFFFE, 0xFFFFFFFF, 0, 1 and high words 0, 0, 1, 1.
    counter_low[lane] = static_cast<std::uint32_t>(counter + lane);
    counter_high[lane] = static_cast<std::uint32_t>((counter + lane) >> 32);
  }
  for (int block = 0; block < 16; ++block) {
    std::array<Lanes, 16> m;
    for (int lane = 0; lane < 4; ++lane) {
      // Lane 2 at block 3 starts at byte 2048 + 192 = 2240.
      const std::uint8_t* p = chunks + 1024 * lane + 64 * block;
      for (int i = 0; i < 16; ++i) {
        // Assembling words byte by byte gives little-endian order on any host and needs no
        // alignment.
        m[i][lane] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 |
                     std::uint32_t{p[4 * i + 2]} << 16 | std::uint32_t{p[4 * i + 3]} << 24;
      }
    }
    const std::uint32_t flags = (block == 0 ? kChunkStart : 0) | (block == 15 ? kChunkEnd : 0);
    std::array<Lanes, 16> s = {cv[0],
                               cv[1],
                               cv[2],
                               cv[3],
                               cv[4],
                               cv[5],
                               cv[6],
                               cv[7],
                               Lanes{kIv[0], kIv[0], kIv[0], kIv[0]},
                               Lanes{kIv[1], kIv[1], kIv[1], kIv[1]},
                               Lanes{kIv[2], kIv[2], kIv[2], kIv[2]},
                               Lanes{kIv[3], kIv[3], kIv[3], kIv[3]},
                               counter_low,
                               counter_high,
                               Lanes{64, 64, 64, 64},
                               Lanes{flags, flags, flags, flags}};
    for (const auto& w : kSchedule) {
      // The first four calls mix the columns of the 4x4 state and the next four its diagonals,
      // which spreads each column's change to the others.
      g4(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
      g4(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
      g4(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
      g4(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
      g4(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
      g4(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
      g4(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
      g4(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
    }
    // Folding the two halves together gives the chaining value that the next block starts from.
    for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
  }
  // Turns the layout round, from one vector per word to one array per chunk.
  for (int lane = 0; lane < 4; ++lane) {
    for (int i = 0; i < 8; ++i) out[lane][i] = cv[i][lane];
  }
}

inline void g(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d, std::uint32_t x,
              std::uint32_t y) noexcept {
  s[a] = s[a] + s[b] + x;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

// The first eight words of the compression output, which is all a 32-byte digest needs.
std::array<std::uint32_t, 8> compress(const std::array<std::uint32_t, 8>& cv,
                                      const std::uint8_t* block, std::uint32_t block_len,
                                      std::uint64_t counter, std::uint32_t flags) noexcept {
  std::array<std::uint32_t, 16> m;
  for (int i = 0; i < 16; ++i) {
    m[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
           std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
  }
  std::array<std::uint32_t, 16> s = {cv[0],
                                     cv[1],
                                     cv[2],
                                     cv[3],
                                     cv[4],
                                     cv[5],
                                     cv[6],
                                     cv[7],
                                     kIv[0],
                                     kIv[1],
                                     kIv[2],
                                     kIv[3],
                                     static_cast<std::uint32_t>(counter),
                                     static_cast<std::uint32_t>(counter >> 32),
                                     block_len,
                                     flags};
  for (const auto& w : kSchedule) {
    g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
    g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
    g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
    g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
    g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
    g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
    g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
    g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
  }
  std::array<std::uint32_t, 8> out;
  for (int i = 0; i < 8; ++i) out[i] = s[i] ^ s[i + 8];
  return out;
}

// The left child fills bytes 0 to 31 and the right child bytes 32 to 63, little-endian. Swapping
// them would change the digest.
std::array<std::uint8_t, 64> parent_block(const std::array<std::uint32_t, 8>& left,
                                          const std::array<std::uint32_t, 8>& right) noexcept {
  std::array<std::uint8_t, 64> block;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) {
      block[4 * i + b] = static_cast<std::uint8_t>(left[i] >> (8 * b));
      block[32 + 4 * i + b] = static_cast<std::uint8_t>(right[i] >> (8 * b));
    }
  }
  return block;
}

}  // namespace

Blake3::Blake3() noexcept : chunk_cv_(kIv) {}

// Expects the value of chunk number chunk_counter_, before the counter is raised. The stack holds
// one subtree per set bit of the chunk count. With counter 3 the total is 4, binary 100, so two
// merges follow: chunk 2 with 3, then that pair with chunks 0 and 1, leaving one entry.
void Blake3::push_chunk_chaining_value(Words cv) noexcept {
  // Merge one completed subtree for every trailing zero bit of the new chunk count.
  std::uint64_t total = chunk_counter_ + 1;
  while ((total & 1) == 0) {
    const auto block = parent_block(stack_[--stack_len_], cv);
    // Parents take counter 0 and a full block length wherever they stand in the tree. No root flag
    // is needed, as more input is known to follow.
    cv = compress(kIv, block.data(), 64, 0, kParent);
    total >>= 1;
  }
  stack_[stack_len_++] = cv;
}

Blake3& Blake3::update(ByteView data) noexcept {
  std::size_t pos = 0;
  while (pos < data.size()) {
    // A full block is compressed only once more input follows, because the last block of a chunk
    // carries the chunk-end flag (and perhaps the root flag).
    if (block_len_ == kBlockSize) {
      // Fifteen blocks are already compressed, so the buffered one is the sixteenth and ends the
      // chunk.
      if (blocks_compressed_ == kChunkSize / kBlockSize - 1) {
        const Words cv = compress(chunk_cv_, block_.data(), kBlockSize, chunk_counter_,
                                  kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0));
        // The push reads chunk_counter_ as this chunk's index, so the increment must come after
        // it.
        push_chunk_chaining_value(cv);
        ++chunk_counter_;
        chunk_cv_ = kIv;
        blocks_compressed_ = 0;
      } else {
        chunk_cv_ = compress(chunk_cv_, block_.data(), kBlockSize, chunk_counter_,
                             blocks_compressed_ == 0 ? kChunkStart : 0);
        ++blocks_compressed_;
      }
      block_len_ = 0;
    }
    // At a chunk boundary, four whole chunks at once, as long as input follows them (the last
    // chunk of the input may be the root and is finished by finalize).
    if (block_len_ == 0 && blocks_compressed_ == 0 && data.size() - pos > 4 * kChunkSize) {
      // The test above is strict: with exactly 4096 bytes left the input goes through the block
      // buffer, while 4097 takes this path and leaves one byte for the last chunk.
      std::array<Words, 4> cvs;
      hash_four_chunks(data.data() + pos, chunk_counter_, cvs);
      // Pushed one by one in input order, because the merges depend on the counter at each step.
      for (const Words& cv : cvs) {
        push_chunk_chaining_value(cv);
        ++chunk_counter_;
      }
      pos += 4 * kChunkSize;
      continue;
    }
    // At least 1, since a full buffer was emptied above and input remains, so the loop always
    // advances.
    const std::size_t take = std::min(kBlockSize - block_len_, data.size() - pos);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), take,
                block_.begin() + static_cast<std::ptrdiff_t>(block_len_));
    block_len_ += take;
    pos += take;
  }
  return *this;
}

// Works on copies and changes no member, so more input may be added afterwards and a later call
// covers all of it.
Blake3Digest Blake3::finalize() const noexcept {
  // The unused tail is zero, and the real length goes into the compression, so padding differs
  // from actual zero bytes. Empty input becomes one block of length 0 with the start, end and root
  // flags.
  std::array<std::uint8_t, kBlockSize> last{};
  std::copy_n(block_.begin(), block_len_, last.begin());
  std::uint32_t flags = kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0);
  Words out;
  // An empty stack means that no chunk was completed before this one, so the chunk itself is the
  // root.
  if (stack_len_ == 0) {
    out = compress(chunk_cv_, last.data(), static_cast<std::uint32_t>(block_len_), chunk_counter_,
                   flags | kRoot);
  } else {
    Words cv = compress(chunk_cv_, last.data(), static_cast<std::uint32_t>(block_len_),
                        chunk_counter_, flags);
    // Fold the stack from the right; the last parent is the root.
    for (std::size_t i = stack_len_; i-- > 0;) {
      // Stack entries cover earlier input than cv, so they are the left child.
      const auto block = parent_block(stack_[i], cv);
      cv = compress(kIv, block.data(), 64, 0, kParent | (i == 0 ? kRoot : 0));
    }
    out = cv;
  }
  Blake3Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(out[i] >> (8 * b));
  }
  return digest;
}

Blake3Digest blake3(ByteView data) noexcept { return Blake3().update(data).finalize(); }

}  // namespace marvek::crypto
