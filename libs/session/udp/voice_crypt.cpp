#include "session/udp/voice_crypt.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/secret.hpp"

// Every x86-64 processor has SSE2, used for blocks throughout; whether it has the AES
// instructions is asked at run time. Elsewhere blocks are pairs of words and OpenSSL does AES.
#if defined(__x86_64__)
#define MARVEK_X86_64 1
#include <emmintrin.h>
#include <wmmintrin.h>
#else
#define MARVEK_X86_64 0
#endif

namespace marvek::session::udp {

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kRounds = 10;
constexpr std::size_t kScheduleBytes = (kRounds + 1) * kBlock;

std::uint64_t from_little_endian(std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(v);
  return v;
}

std::uint32_t from_little_endian(std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
  return v;
}

template <class Word>
Word load_word(const std::uint8_t* p) noexcept {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return from_little_endian(v);
}

template <class Word>
void store_word(std::uint8_t* p, Word v) noexcept {
  v = from_little_endian(v);
  std::memcpy(p, &v, sizeof v);
}

// Sixteen bytes as two little-endian words: bytes 0 to 7, then 8 to 15.
struct Words {
  std::uint64_t low;
  std::uint64_t high;
};

// The first r (at most 16) bytes at p, zero beyond; reads no byte past them. Overlapping word
// loads rather than a byte copy into a buffer: bytes written one by one and then read back
// whole stall the processor. An empty piece may have no data pointer.
Words load_partial(const std::uint8_t* p, std::size_t r) noexcept {
  if (r >= 8) {
    const std::uint64_t low = load_word<std::uint64_t>(p);
    if (r == 8) return {low, 0};
    return {low, load_word<std::uint64_t>(p + r - 8) >> (8 * (16 - r))};
  }
  if (r >= 4)
    return {load_word<std::uint32_t>(p) | std::uint64_t{load_word<std::uint32_t>(p + r - 4)}
                                              << (8 * (r - 4)),
            0};
  if (r == 0) return {0, 0};
  return {std::uint64_t{p[0]} | std::uint64_t{p[r / 2]} << (8 * (r / 2)) |
              std::uint64_t{p[r - 1]} << (8 * (r - 1)),
          0};
}

// Writes the first r (at most 16) bytes of w to p and nothing past them.
void store_partial(std::uint8_t* p, std::size_t r, const Words& w) noexcept {
  if (r >= 8) {
    store_word(p, w.low);
    if (r == 16)
      store_word(p + 8, w.high);
    else if (r > 8)
      store_word(p + r - 8, (w.low >> (8 * (r - 8))) | (w.high << (8 * (16 - r))));
    return;
  }
  if (r >= 4) {
    store_word(p, static_cast<std::uint32_t>(w.low));
    store_word(p + r - 4, static_cast<std::uint32_t>(w.low >> (8 * (r - 4))));
    return;
  }
  if (r == 0) return;
  p[0] = static_cast<std::uint8_t>(w.low);
  p[r / 2] = static_cast<std::uint8_t>(w.low >> (8 * (r / 2)));
  p[r - 1] = static_cast<std::uint8_t>(w.low >> (8 * (r - 1)));
}

// The bytes from r on (r at most 16), as masks over the two words.
Words bytes_from(std::size_t r) noexcept {
  const std::uint64_t all = ~std::uint64_t{0};
  if (r >= 16) return {0, 0};
  if (r >= 8) return {0, r == 8 ? all : all << (8 * (r - 8))};
  return {all << (8 * r), all};
}

#if MARVEK_X86_64

// A block in a vector register, its bytes in memory order. Loads and stores move all 16 bytes
// at once: halves stored and then read back whole would stall the processor on every block.
struct Block {
  __m128i v;
};

Block load(const std::uint8_t* p) noexcept {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}

void store(const Block& b, std::uint8_t* p) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b.v);
}

Block zero_block() noexcept { return {_mm_setzero_si128()}; }

// The block whose bytes are those of the two words, each least significant byte first.
Block block_of(std::uint64_t low, std::uint64_t high) noexcept {
  // Straight from the integer registers; a compiler may otherwise go through memory.
  return {_mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)),
                             _mm_cvtsi64_si128(static_cast<long long>(high)))};
}

Block operator^(const Block& a, const Block& b) noexcept { return {_mm_xor_si128(a.v, b.v)}; }

Block operator&(const Block& a, const Block& b) noexcept { return {_mm_and_si128(a.v, b.v)}; }

Block& operator^=(Block& a, const Block& b) noexcept {
  a.v = _mm_xor_si128(a.v, b.v);
  return a;
}

// The block of 15 zero bytes followed by the bit length of the final piece.
Block length_block(std::size_t r) noexcept {
  return {_mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(r * 8)), 15)};
}

// Bytes 0 to 14 of a and b equal, without a branch on their contents.
bool same_first_15(const Block& a, const Block& b) noexcept {
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(a.v, b.v)) & 0x7FFF) == 0x7FFF;
}

// Bytes 0 to 2 as a number, byte 0 least significant.
std::uint32_t first_3(const Block& b) noexcept {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(b.v)) & 0xFF'FFFF;
}

void flip_lowest_bit(Block& b) noexcept { b.v = _mm_xor_si128(b.v, _mm_cvtsi32_si128(1)); }

// Bytes 0 to 7 and 8 to 15, each read least significant byte first.
std::uint64_t low_word(const Block& b) noexcept {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(b.v));
}
std::uint64_t high_word(const Block& b) noexcept {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(b.v, b.v)));
}

#else

// A block as two 64-bit words in memory order.
struct Block {
  std::uint64_t w[2];
};

Block load(const std::uint8_t* p) noexcept {
  Block b;
  std::memcpy(b.w, p, kBlock);
  return b;
}

void store(const Block& b, std::uint8_t* p) noexcept { std::memcpy(p, b.w, kBlock); }

Block zero_block() noexcept { return {{0, 0}}; }

Block block_of(std::uint64_t low, std::uint64_t high) noexcept {
  return {{from_little_endian(low), from_little_endian(high)}};
}

Block operator^(const Block& a, const Block& b) noexcept {
  return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1]}};
}

Block operator&(const Block& a, const Block& b) noexcept {
  return {{a.w[0] & b.w[0], a.w[1] & b.w[1]}};
}

Block& operator^=(Block& a, const Block& b) noexcept {
  a.w[0] ^= b.w[0];
  a.w[1] ^= b.w[1];
  return a;
}

// The block of 15 zero bytes followed by the bit length of the final piece.
Block length_block(std::size_t r) noexcept {
  std::uint8_t bytes[kBlock] = {};
  bytes[15] = static_cast<std::uint8_t>(r * 8);
  return load(bytes);
}

// Bytes 8 to 14, and the lowest bit of byte 0, in the words' memory order.
constexpr std::uint64_t kBytes8To14 = std::endian::native == std::endian::little
                                          ? 0x00FF'FFFF'FFFF'FFFFull
                                          : 0xFFFF'FFFF'FFFF'FF00ull;
constexpr std::uint64_t kByte0Bit0 = std::endian::native == std::endian::little ? 1ull : 1ull << 56;

bool same_first_15(const Block& a, const Block& b) noexcept {
  return ((a.w[0] ^ b.w[0]) | ((a.w[1] ^ b.w[1]) & kBytes8To14)) == 0;
}

std::uint32_t first_3(const Block& b) noexcept {
  return static_cast<std::uint32_t>(from_little_endian(b.w[0]) & 0xFF'FFFF);
}

void flip_lowest_bit(Block& b) noexcept { b.w[0] ^= kByte0Bit0; }

std::uint64_t low_word(const Block& b) noexcept { return from_little_endian(b.w[0]); }
std::uint64_t high_word(const Block& b) noexcept { return from_little_endian(b.w[1]); }

#endif

// An OCB offset as the big-endian 128-bit number that gets doubled, in two words. Every block
// waits on the doubling before it, so it stays a few integer operations; the block form is
// made beside the chain.
struct Offset {
  std::uint64_t high;  // bytes 0 to 7
  std::uint64_t low;   // bytes 8 to 15

  static Offset of(const Block& b) noexcept {
    return {__builtin_bswap64(low_word(b)), __builtin_bswap64(high_word(b))};
  }
  Block block() const noexcept { return block_of(__builtin_bswap64(high), __builtin_bswap64(low)); }

  // Multiplication by x in GF(2^128).
  Offset twice() const noexcept {
    const std::uint64_t carry = std::uint64_t{0} - (high >> 63);
    return {(high << 1) | (low >> 63), (low << 1) ^ (carry & 0x87)};
  }
  Offset thrice() const noexcept {
    const Offset d = twice();
    return {d.high ^ high, d.low ^ low};
  }
};

bool leading_zero_15(const Block& b) noexcept { return same_first_15(b, zero_block()); }

// A nonce as the 128-bit counter it is (byte 0 least significant), in two words, so that
// stepping it and turning it into a block stay in registers.
struct Counter {
  std::uint64_t low;
  std::uint64_t high;

  static Counter of(const CryptNonce& n) noexcept {
    std::uint64_t w[2];
    std::memcpy(w, n.data(), sizeof w);
    return {from_little_endian(w[0]), from_little_endian(w[1])};
  }
  void store_to(CryptNonce& n) const noexcept {
    const std::uint64_t w[2] = {from_little_endian(low), from_little_endian(high)};
    std::memcpy(n.data(), w, sizeof w);
  }
  Block block() const noexcept { return block_of(low, high); }

  std::uint8_t byte0() const noexcept { return static_cast<std::uint8_t>(low); }
  std::uint8_t byte1() const noexcept { return static_cast<std::uint8_t>(low >> 8); }
  void set_byte0(std::uint8_t b) noexcept { low = (low & ~std::uint64_t{0xFF}) | b; }

  void increment() noexcept { high += ++low == 0 ? 1 : 0; }
  // Bytes 1 to 15 as a number, up or down by one (byte 0 has been set by the caller).
  void carry_up() noexcept {
    low += 0x100;
    high += low < 0x100 ? 1 : 0;
  }
  void borrow_up() noexcept {
    high -= low < 0x100 ? 1 : 0;
    low -= 0x100;
  }
};

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// A last full block that looks like a length block would let a forger use the packet to build
// others; the sender changes one bit of it (the receiver gets the changed block).
void guard_last_block(Block& m) noexcept {
  if (leading_zero_15(m)) flip_lowest_bit(m);
}

// Fetched once per process; OpenSSL picks the AES implementation for this processor then.
const EVP_CIPHER* aes_128_ecb() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return cipher;
}

bool openssl_blocks(EVP_CIPHER_CTX* ctx, std::uint8_t* blocks, std::size_t n) noexcept {
  const auto bytes = static_cast<unsigned int>(n * kBlock);
  return EVP_Cipher(ctx, blocks, blocks, bytes) == static_cast<int>(bytes);
}

// The OCB code below is a template over the two AES-128 implementations, so that the
// processor's one is compiled into it whole (with its instruction set) while OpenSSL's, the
// fallback, stays free of it. Each gives single blocks and the pass over a packet's full
// blocks:
//
//   seal_blocks / open_blocks(in, out, full, delta, checksum, pad): the `full` whole blocks
//   from `in` to `out`, each through AES between its offset (delta doubled once per block),
//   the plaintext folded into `checksum`. `pad` comes in as the length block and leaves as the
//   pad: AES of it and of the next offset, which `delta` holds on return.

struct OpenSslAes {
  // Blocks in one call: each costs tens of nanoseconds, so one covers an ordinary voice packet.
  static constexpr std::size_t kBatch = 16;

  EVP_CIPHER_CTX* encrypt_ctx;
  EVP_CIPHER_CTX* decrypt_ctx;

  bool encrypt(Block& b) const noexcept {
    alignas(16) std::uint8_t bytes[kBlock];
    store(b, bytes);
    if (!openssl_blocks(encrypt_ctx, bytes, 1)) return false;
    b = load(bytes);
    return true;
  }

  bool seal_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t full, Offset& delta,
                   Block& checksum, Block& pad) const noexcept {
    // The pad shares the last batch's call.
    alignas(16) std::uint8_t scratch[(kBatch + 1) * kBlock];
    Block offsets[kBatch];
    std::size_t done = 0;
    do {
      const std::size_t n = std::min(kBatch, full - done);
      for (std::size_t i = 0; i < n; ++i) {
        delta = delta.twice();
        offsets[i] = delta.block();
        Block m = load(in + (done + i) * kBlock);
        if (done + i + 1 == full) guard_last_block(m);
        checksum ^= m;
        store(m ^ offsets[i], scratch + i * kBlock);
      }
      const bool last = done + n == full;
      if (last) {
        delta = delta.twice();
        store(delta.block() ^ pad, scratch + n * kBlock);
      }
      if (!openssl_blocks(encrypt_ctx, scratch, n + (last ? 1 : 0))) return false;
      for (std::size_t i = 0; i < n; ++i)
        store(load(scratch + i * kBlock) ^ offsets[i], out + (done + i) * kBlock);
      if (last) pad = load(scratch + n * kBlock);
      done += n;
    } while (done < full);
    return true;
  }

  bool open_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t full, Offset& delta,
                   Block& checksum, Block& pad) const noexcept {
    alignas(16) std::uint8_t scratch[kBatch * kBlock];
    Block offsets[kBatch];
    for (std::size_t done = 0; done < full;) {
      const std::size_t n = std::min(kBatch, full - done);
      for (std::size_t i = 0; i < n; ++i) {
        delta = delta.twice();
        offsets[i] = delta.block();
        store(load(in + (done + i) * kBlock) ^ offsets[i], scratch + i * kBlock);
      }
      if (!openssl_blocks(decrypt_ctx, scratch, n)) return false;
      for (std::size_t i = 0; i < n; ++i) {
        const Block m = load(scratch + i * kBlock) ^ offsets[i];
        checksum ^= m;
        store(m, out + (done + i) * kBlock);
      }
      done += n;
    }
    delta = delta.twice();
    pad = delta.block() ^ pad;
    return encrypt(pad);
  }
};

#if MARVEK_X86_64

// Only these functions carry the instruction set, so the rest of the build needs no flags and a
// processor without it never reaches them.
#define MARVEK_AES_TARGET __attribute__((target("aes,sse2")))

// Round keys are 16-byte aligned, so the rounds can take them straight from memory.
MARVEK_AES_TARGET inline __m128i load_key(const std::uint8_t* keys, std::size_t round) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(keys + round * kBlock));
}

// One step of the AES-128 key schedule: `assist` is aeskeygenassist of the previous round key.
MARVEK_AES_TARGET inline __m128i next_round_key(__m128i key, __m128i assist) noexcept {
  assist = _mm_shuffle_epi32(assist, 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// The forward schedule, and the inverse one for aesdec (reversed, inner keys through
// InvMixColumns). The round constants must be immediates, hence the spelled-out steps.
MARVEK_AES_TARGET void expand_key(const std::uint8_t* key, std::uint8_t* forward,
                                  std::uint8_t* inverse) noexcept {
  __m128i k[kRounds + 1];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = next_round_key(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
  k[2] = next_round_key(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
  k[3] = next_round_key(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
  k[4] = next_round_key(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
  k[5] = next_round_key(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
  k[6] = next_round_key(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
  k[7] = next_round_key(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
  k[8] = next_round_key(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
  k[9] = next_round_key(k[8], _mm_aeskeygenassist_si128(k[8], 0x1b));
  k[10] = next_round_key(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
  for (std::size_t i = 0; i <= kRounds; ++i) {
    _mm_store_si128(reinterpret_cast<__m128i*>(forward + i * kBlock), k[i]);
    const __m128i inv = i == 0 || i == kRounds ? k[kRounds - i] : _mm_aesimc_si128(k[kRounds - i]);
    _mm_store_si128(reinterpret_cast<__m128i*>(inverse + i * kBlock), inv);
  }
  secure_wipe(k, sizeof k);
}

MARVEK_AES_TARGET inline __m128i encrypt_one(const std::uint8_t* keys, __m128i b) noexcept {
  b = _mm_xor_si128(b, load_key(keys, 0));
#pragma GCC unroll 16
  for (std::size_t r = 1; r < kRounds; ++r) b = _mm_aesenc_si128(b, load_key(keys, r));
  return _mm_aesenclast_si128(b, load_key(keys, kRounds));
}

MARVEK_AES_TARGET inline __m128i load_block(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

MARVEK_AES_TARGET inline void store_block(std::uint8_t* p, __m128i b) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
}

// A group of blocks J of seal_blocks, side by side through the rounds so that they overlap in
// the pipeline; with Last the group ends the full blocks and the pad goes beside it. Indexed by
// constants only (the pack), the blocks and offsets stay in registers.
template <bool Last, std::size_t... J>
MARVEK_AES_TARGET inline void seal_group(const std::uint8_t* keys, const std::uint8_t* in,
                                         std::uint8_t* out, Offset& delta, Block& checksum,
                                         Block& pad, std::index_sequence<J...>) noexcept {
  constexpr std::size_t kLast = sizeof...(J) - 1;
  __m128i offsets[sizeof...(J)];
  Block m[sizeof...(J)];
  ((delta = delta.twice(), offsets[J] = delta.block().v), ...);
  ((m[J] = Block{load_block(in + J * kBlock)}), ...);
  if constexpr (Last) guard_last_block(m[kLast]);
  ((checksum ^= m[J]), ...);
  const __m128i first = load_key(keys, 0);
  __m128i b[sizeof...(J)];
  ((b[J] = _mm_xor_si128(_mm_xor_si128(m[J].v, offsets[J]), first)), ...);
  if constexpr (Last) {
    delta = delta.twice();
    pad.v = _mm_xor_si128(_mm_xor_si128(delta.block().v, pad.v), first);
  }
#pragma GCC unroll 16
  for (std::size_t r = 1; r < kRounds; ++r) {
    const __m128i k = load_key(keys, r);
    ((b[J] = _mm_aesenc_si128(b[J], k)), ...);
    if constexpr (Last) pad.v = _mm_aesenc_si128(pad.v, k);
  }
  const __m128i last = load_key(keys, kRounds);
  (store_block(out + J * kBlock, _mm_xor_si128(_mm_aesenclast_si128(b[J], last), offsets[J])), ...);
  if constexpr (Last) pad.v = _mm_aesenclast_si128(pad.v, last);
}

// The same for open_blocks: the blocks through the inverse cipher, the pad beside them through
// the forward one.
template <bool Last, std::size_t... J>
MARVEK_AES_TARGET inline void open_group(const std::uint8_t* inverse, const std::uint8_t* forward,
                                         const std::uint8_t* in, std::uint8_t* out, Offset& delta,
                                         Block& checksum, Block& pad,
                                         std::index_sequence<J...>) noexcept {
  __m128i offsets[sizeof...(J)];
  ((delta = delta.twice(), offsets[J] = delta.block().v), ...);
  const __m128i first = load_key(inverse, 0);
  __m128i b[sizeof...(J)];
  ((b[J] = _mm_xor_si128(_mm_xor_si128(load_block(in + J * kBlock), offsets[J]), first)), ...);
  if constexpr (Last) {
    delta = delta.twice();
    pad.v = _mm_xor_si128(_mm_xor_si128(delta.block().v, pad.v), load_key(forward, 0));
  }
#pragma GCC unroll 16
  for (std::size_t r = 1; r < kRounds; ++r) {
    const __m128i k = load_key(inverse, r);
    ((b[J] = _mm_aesdec_si128(b[J], k)), ...);
    if constexpr (Last) pad.v = _mm_aesenc_si128(pad.v, load_key(forward, r));
  }
  const __m128i last = load_key(inverse, kRounds);
  ((b[J] = _mm_xor_si128(_mm_aesdeclast_si128(b[J], last), offsets[J])), ...);
  ((checksum.v = _mm_xor_si128(checksum.v, b[J])), ...);
  (store_block(out + J * kBlock, b[J]), ...);
  if constexpr (Last) pad.v = _mm_aesenclast_si128(pad.v, load_key(forward, kRounds));
}

struct ProcessorAes {
  // Four blocks keep the AES unit busy and, with their offsets, fit the vector registers.
  static constexpr std::size_t kGroup = 4;

  const std::uint8_t* forward;
  const std::uint8_t* inverse;  // null when only encrypting

  MARVEK_AES_TARGET bool encrypt(Block& b) const noexcept {
    b.v = encrypt_one(forward, b.v);
    return true;
  }

  MARVEK_AES_TARGET bool seal_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t full,
                                     Offset& delta, Block& checksum, Block& pad) const noexcept {
    for (; full > kGroup; full -= kGroup, in += kGroup * kBlock, out += kGroup * kBlock)
      seal_group<false>(forward, in, out, delta, checksum, pad, std::make_index_sequence<kGroup>());
    switch (full) {
      case 4:
        seal_group<true>(forward, in, out, delta, checksum, pad, std::make_index_sequence<4>());
        break;
      case 3:
        seal_group<true>(forward, in, out, delta, checksum, pad, std::make_index_sequence<3>());
        break;
      case 2:
        seal_group<true>(forward, in, out, delta, checksum, pad, std::make_index_sequence<2>());
        break;
      case 1:
        seal_group<true>(forward, in, out, delta, checksum, pad, std::make_index_sequence<1>());
        break;
      default:
        delta = delta.twice();
        pad.v = encrypt_one(forward, _mm_xor_si128(delta.block().v, pad.v));
    }
    return true;
  }

  MARVEK_AES_TARGET bool open_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t full,
                                     Offset& delta, Block& checksum, Block& pad) const noexcept {
    for (; full > kGroup; full -= kGroup, in += kGroup * kBlock, out += kGroup * kBlock)
      open_group<false>(inverse, forward, in, out, delta, checksum, pad,
                        std::make_index_sequence<kGroup>());
    switch (full) {
      case 4:
        open_group<true>(inverse, forward, in, out, delta, checksum, pad,
                         std::make_index_sequence<4>());
        break;
      case 3:
        open_group<true>(inverse, forward, in, out, delta, checksum, pad,
                         std::make_index_sequence<3>());
        break;
      case 2:
        open_group<true>(inverse, forward, in, out, delta, checksum, pad,
                         std::make_index_sequence<2>());
        break;
      case 1:
        open_group<true>(inverse, forward, in, out, delta, checksum, pad,
                         std::make_index_sequence<1>());
        break;
      default:
        delta = delta.twice();
        pad.v = encrypt_one(forward, _mm_xor_si128(delta.block().v, pad.v));
    }
    return true;
  }
};

#endif  // MARVEK_X86_64

// The number of 16-byte blocks processed before the final piece, and that piece's length: a
// plaintext whose length is a multiple of 16 ends in a full final piece, an empty one in r = 0.
struct Split {
  std::size_t full;
  std::size_t r;
};

Split split(std::size_t length) noexcept {
  if (length == 0) return {0, 0};
  const std::size_t full = (length - 1) / kBlock;
  return {full, length - full * kBlock};
}

}  // namespace

std::string VoiceCryptError::message() const {
  switch (kind_) {
    case Kind::KeyLength:
    case Kind::ClientNonceLength:
    case Kind::ServerNonceLength:
      return "invalid UDP key";
    case Kind::Cipher:
      return "AES-128 is not available";
  }
  return {};
}

std::string VoiceCryptError::debug() const {
  switch (kind_) {
    case Kind::KeyLength:
      return fmt::format("KeyLength({})", length_);
    case Kind::ClientNonceLength:
      return fmt::format("ClientNonceLength({})", length_);
    case Kind::ServerNonceLength:
      return fmt::format("ServerNonceLength({})", length_);
    case Kind::Cipher:
      return "Cipher";
  }
  return {};
}

struct VoiceCryptState::RoundKeys {
  alignas(16) SecretArray<kScheduleBytes> forward;
  alignas(16) SecretArray<kScheduleBytes> inverse;  // for aesdec
};

void VoiceCryptState::ContextFree::operator()(EVP_CIPHER_CTX* ctx) const noexcept {
  // Clears the key schedule before releasing it.
  EVP_CIPHER_CTX_free(ctx);
}

void VoiceCryptState::RoundKeysFree::operator()(RoundKeys* keys) const noexcept {
  delete keys;  // SecretArray wipes them
}

bool processor_aes_available() noexcept {
#if MARVEK_X86_64
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  }();
  return available;
#else
  return false;
#endif
}

namespace {

// A history of zeros would take every packet that skips ahead for a replay while byte 1 of the
// nonce is 0, until byte 0 wraps: one lost packet then refuses seconds of voice. Marking the
// packets of the cycle before the nonce as seen refuses only those, which never existed.
void start_history(VoiceCryptState& state) noexcept {
  state.decrypt_history.fill(static_cast<std::uint8_t>(state.decrypt_iv[1] - 1));
}

}  // namespace

bool VoiceCryptState::resync_from_server(ByteView server_nonce) noexcept {
  if (server_nonce.size() != kCryptNonceSize) return false;
  // The history stays: the packets it records were accepted, and a replay of one must still be
  // refused after the nonce moves.
  std::memcpy(decrypt_iv.data(), server_nonce.data(), kCryptNonceSize);
  resync = saturating_add(resync, 1);
  return true;
}

Result<VoiceCryptState, VoiceCryptError> new_crypt_state(ByteView key, ByteView client_nonce,
                                                         ByteView server_nonce) {
  return new_crypt_state(processor_aes_available() ? AesEngine::ProcessorAes : AesEngine::OpenSsl,
                         key, client_nonce, server_nonce);
}

Result<VoiceCryptState, VoiceCryptError> new_crypt_state(AesEngine engine, ByteView key,
                                                         ByteView client_nonce,
                                                         ByteView server_nonce) {
  if (key.size() != kCryptKeySize) return fail(VoiceCryptError::key_length(key.size()));
  if (client_nonce.size() != kCryptNonceSize)
    return fail(VoiceCryptError::client_nonce_length(client_nonce.size()));
  if (server_nonce.size() != kCryptNonceSize)
    return fail(VoiceCryptError::server_nonce_length(server_nonce.size()));

  VoiceCryptState::Context enc;
  VoiceCryptState::Context dec;
  VoiceCryptState::RoundKeysPtr keys;
  if (engine == AesEngine::ProcessorAes) {
#if MARVEK_X86_64
    if (!processor_aes_available()) return fail(VoiceCryptError::cipher());
    keys.reset(new (std::nothrow) VoiceCryptState::RoundKeys);
    if (!keys) return fail(VoiceCryptError::cipher());
    expand_key(key.data(), keys->forward.mutable_view().data(),
               keys->inverse.mutable_view().data());
#else
    return fail(VoiceCryptError::cipher());
#endif
  } else {
    const EVP_CIPHER* cipher = aes_128_ecb();
    if (cipher == nullptr) return fail(VoiceCryptError::cipher());
    enc.reset(EVP_CIPHER_CTX_new());
    dec.reset(EVP_CIPHER_CTX_new());
    if (!enc || !dec || EVP_EncryptInit_ex2(enc.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(dec.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(enc.get(), 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(dec.get(), 0) != 1)
      return fail(VoiceCryptError::cipher());
  }

  VoiceCryptState state(std::move(enc), std::move(dec), std::move(keys));
  std::memcpy(state.encrypt_iv.data(), client_nonce.data(), kCryptNonceSize);
  std::memcpy(state.decrypt_iv.data(), server_nonce.data(), kCryptNonceSize);
  start_history(state);
  return state;
}

namespace {

// Seals into an output already known to be long enough.
template <class Aes>
VoiceCryptResult seal(const Aes& aes, VoiceCryptState& state, ByteView plaintext,
                      std::span<std::uint8_t> output) noexcept {
  const std::size_t total = plaintext.size() + kCryptOverhead;

  Counter iv = Counter::of(state.encrypt_iv);
  iv.increment();
  Block first = iv.block();
  if (!aes.encrypt(first)) return {false, total};
  Offset delta = Offset::of(first);
  Block checksum = zero_block();

  const auto [full, r] = split(plaintext.size());
  const std::uint8_t* in = plaintext.data();
  std::uint8_t* out = output.data() + kCryptOverhead;

  // Every full block and the pad's input go through AES together: their offsets depend only
  // on the nonce.
  Block pad = length_block(r);
  if (!aes.seal_blocks(in, out, full, delta, checksum, pad)) return {false, total};

  // Final piece: the plaintext's last r bytes, then the pad's bytes from r on. The tag waits
  // on the pad, so the block is put together in vector registers.
  const Words tail = load_partial(in + full * kBlock, r);
  const Words keep = bytes_from(r);
  const Block final_block = block_of(tail.low, tail.high) ^ (pad & block_of(keep.low, keep.high));
  checksum ^= final_block;
  const Block cipher_tail = final_block ^ pad;
  store_partial(out + full * kBlock, r, {low_word(cipher_tail), high_word(cipher_tail)});

  Block tag = delta.thrice().block() ^ checksum;
  if (!aes.encrypt(tag)) return {false, total};
  const std::uint32_t tag3 = first_3(tag);

  output[0] = iv.byte0();
  output[1] = static_cast<std::uint8_t>(tag3);
  output[2] = static_cast<std::uint8_t>(tag3 >> 8);
  output[3] = static_cast<std::uint8_t>(tag3 >> 16);
  iv.store_to(state.encrypt_iv);
  return {true, total};
}

// Opens a packet of at least the overhead into an output already known to be long enough.
template <class Aes>
VoiceCryptResult open(const Aes& aes, VoiceCryptState& state, ByteView packet,
                      std::span<std::uint8_t> output) noexcept {
  const std::size_t length = packet.size() - kCryptOverhead;

  // The window works on a copy, so a refused packet leaves decrypt_iv as it was.
  Counter iv = Counter::of(state.decrypt_iv);
  const std::uint8_t b = packet[0];
  const std::uint8_t e = iv.byte0();
  std::uint32_t late_step = 0;
  int lost_step = 0;
  bool restore = false;
  if (b == static_cast<std::uint8_t>(e + 1)) {
    iv.set_byte0(b);
    if (b < e) iv.carry_up();
  } else {
    int diff = int{b} - int{e};
    if (diff >= 129) diff -= 256;
    if (diff < -128) diff += 256;
    const bool late = diff > -30 && diff < 0;
    if (b < e && late) {
      late_step = 1;
      lost_step = -1;
      iv.set_byte0(b);
      restore = true;
    } else if (b > e && late) {
      // Sent before byte 0 last wrapped.
      late_step = 1;
      lost_step = -1;
      iv.set_byte0(b);
      iv.borrow_up();
      restore = true;
    } else if (b > e && diff > 0) {
      lost_step = b - e - 1;
      iv.set_byte0(b);
    } else if (b < e && diff > 0) {
      lost_step = 256 - e + b - 1;
      iv.set_byte0(b);
      iv.carry_up();
    } else {
      return {false, length};
    }
    if (state.decrypt_history[iv.byte0()] == iv.byte1()) return {false, length};
  }

  Block first = iv.block();
  if (!aes.encrypt(first)) return {false, length};
  Offset delta = Offset::of(first);
  Block checksum = zero_block();

  const auto [full, r] = split(length);
  const std::uint8_t* in = packet.data() + kCryptOverhead;
  std::uint8_t* out = output.data();

  Block pad = length_block(r);
  if (!aes.open_blocks(in, out, full, delta, checksum, pad)) return {false, length};

  // Final piece: the ciphertext's last r bytes, zero beyond, through the pad.
  const Words tail = load_partial(in + full * kBlock, r);
  const Block t = block_of(tail.low, tail.high) ^ pad;
  checksum ^= t;
  store_partial(out + full * kBlock, r, {low_word(t), high_word(t)});

  Block tag = delta.thrice().block() ^ checksum;
  if (!aes.encrypt(tag)) return {false, length};
  const std::uint32_t sent_tag =
      std::uint32_t{packet[1]} | std::uint32_t{packet[2]} << 8 | std::uint32_t{packet[3]} << 16;

  // A final block equal to its own offset is what a forgery built from a length-block packet
  // decrypts to; refuse it even when the tag is right. Neither test branches on the bytes.
  const bool offset_like = same_first_15(t, delta.block());
  const bool tag_ok = (first_3(tag) ^ sent_tag) == 0;
  if (offset_like || !tag_ok) return {false, length};

  state.decrypt_history[iv.byte0()] = iv.byte1();
  if (!restore) iv.store_to(state.decrypt_iv);
  state.good = saturating_add(state.good, 1);
  state.late = saturating_add(state.late, late_step);
  if (lost_step >= 0)
    state.lost = saturating_add(state.lost, static_cast<std::uint32_t>(lost_step));
  else if (state.lost > 0)
    --state.lost;
  return {true, length};
}

#if MARVEK_X86_64

// The OCB code with the processor's AES compiled into it (flatten: the cipher steps inline).
MARVEK_AES_TARGET __attribute__((flatten)) VoiceCryptResult seal_on_processor(
    const std::uint8_t* forward, VoiceCryptState& state, ByteView plaintext,
    std::span<std::uint8_t> output) noexcept {
  return seal(ProcessorAes{forward, nullptr}, state, plaintext, output);
}

MARVEK_AES_TARGET __attribute__((flatten)) VoiceCryptResult open_on_processor(
    const std::uint8_t* forward, const std::uint8_t* inverse, VoiceCryptState& state,
    ByteView packet, std::span<std::uint8_t> output) noexcept {
  return open(ProcessorAes{forward, inverse}, state, packet, output);
}

#endif  // MARVEK_X86_64

}  // namespace

VoiceCryptResult encrypt_voice(VoiceCryptState& state, ByteView plaintext,
                               std::span<std::uint8_t> output) {
  const std::size_t total = plaintext.size() + kCryptOverhead;
  if (output.size() < total) return {false, total};
#if MARVEK_X86_64
  if (const auto* keys = state.round_keys_.get())
    return seal_on_processor(keys->forward.view().data(), state, plaintext, output);
#endif
  if (state.encrypt_ctx_)
    return seal(OpenSslAes{state.encrypt_ctx_.get(), nullptr}, state, plaintext, output);
  return {false, total};  // moved from
}

VoiceCryptResult decrypt_voice(VoiceCryptState& state, ByteView packet,
                               std::span<std::uint8_t> output) {
  if (packet.size() < kCryptOverhead) return {false, 0};
  const std::size_t length = packet.size() - kCryptOverhead;
  if (output.size() < length) return {false, length};
#if MARVEK_X86_64
  if (const auto* keys = state.round_keys_.get())
    return open_on_processor(keys->forward.view().data(), keys->inverse.view().data(), state,
                             packet, output);
#endif
  if (state.encrypt_ctx_ && state.decrypt_ctx_)
    return open(OpenSslAes{state.encrypt_ctx_.get(), state.decrypt_ctx_.get()}, state, packet,
                output);
  return {false, length};  // moved from
}

}  // namespace marvek::session::udp
