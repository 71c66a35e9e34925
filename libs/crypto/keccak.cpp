/*
 * Implements SHAKE and SHA3 as one sponge over the Keccak permutation. Input is XORed into the
 * first `rate_` bytes of the state, and the state is permuted whenever that block fills. Padding
 * then closes the last block, and output is read from the same bytes, with a further permutation
 * for each new block. The calls must run in the order absorb, finish, squeeze, because one offset
 * serves both phases. The permutation's tables are built at compile time.
 */
#include "crypto/keccak.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/secret.hpp"

namespace marvek::crypto {
namespace {

// The round constants and rotation offsets follow from their defining LFSR and lane walk, so
// they are computed rather than typed in.
constexpr std::array<std::uint64_t, 24> round_constants() {
  // Each round takes seven LFSR bits, and bit j lands at position 2^j - 1: 0, 1, 3, 7, 15, 31 or
  // 63. In round 0 only the first bit is set, giving 1; round 1 gives 0x8082. The register carries
  // over between rounds, so the loops must run in this order.
  std::array<std::uint64_t, 24> rc{};
  std::uint32_t r = 1;
  auto next_bit = [&r] {
    const std::uint64_t bit = r & 1;
    r <<= 1;
    if (r & 0x100) r ^= 0x171;
    return bit;
  };
  for (int i = 0; i < 24; ++i) {
    for (int j = 0; j < 7; ++j) {
      if (next_bit()) rc[i] |= std::uint64_t{1} << ((1u << j) - 1);
    }
  }
  return rc;
}

// The walk starts at lane (1, 0) and visits every lane but (0, 0), whose offset stays 0. The first
// steps set lane 1 to 1, lane 10 to 3 and lane 7 to 6.
constexpr std::array<int, 25> rotation_offsets() {
  std::array<int, 25> rho{};
  int x = 1, y = 0;
  for (int t = 0; t < 24; ++t) {
    rho[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    const int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  return rho;
}

constexpr auto kRoundConstants = round_constants();
constexpr auto kRho = rotation_offsets();
static_assert(kRoundConstants[0] == 1 && kRoundConstants[23] == 0x8000000080008008);

// Lane index (x, y) -> position of its image under pi.
constexpr std::array<int, 25> pi_targets() {
  // Lane (1, 0), index 1, moves to (0, 2), index 10.
  std::array<int, 25> to{};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) to[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
  return to;
}
constexpr auto kPi = pi_targets();

// memcpy allows `p` to be unaligned; the swap keeps the byte order little-endian on any host.
inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store_le64(std::uint8_t* p, std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

// Written with constant indices throughout so that, fully unrolled, the lanes live in registers.
void keccak_f1600(KeccakState& state) noexcept {
  std::uint64_t a[25];
  for (int i = 0; i < 25; ++i) a[i] = state[i];
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
    // Theta: each lane is mixed with the parity of two neighbouring columns. All parities are
    // taken before any lane changes.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    // Rho and pi in one step, written to `b` because moving lanes within `a` would overwrite some
    // not yet read.
    for (int i = 0; i < 25; ++i) b[kPi[i]] = std::rotl(a[i] ^ d[i % 5], kRho[i]);
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
      // Chi combines three lanes of one row; `y` is the index of the row's first lane, already
      // multiplied by 5.
      const int y = i - i % 5, x = i % 5;
      a[i] = b[i] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
  for (int i = 0; i < 25; ++i) state[i] = a[i];
}

namespace detail {

Sponge::~Sponge() { secure_wipe(state_.data(), sizeof(state_)); }

// Keeps `offset_` below `rate_` on return by permuting as soon as a block is full, so `finish` has
// room for its padding. Empty input changes nothing.
void Sponge::absorb(ByteView input) noexcept {
  const std::uint8_t* p = input.data();
  std::size_t n = input.size();
  while (n > 0) {
    if (offset_ % 8 == 0 && n >= 8 && offset_ + 8 <= rate_) {
      // Whole lanes while they last in this block.
      std::size_t lanes = std::min(n, rate_ - offset_) / 8;
      for (std::size_t i = 0; i < lanes; ++i) state_[offset_ / 8 + i] ^= load_le64(p + 8 * i);
      p += 8 * lanes;
      n -= 8 * lanes;
      offset_ += 8 * lanes;
    } else {
      // Bytes go one at a time until the offset reaches a lane boundary, and again for a tail
      // under 8 bytes.
      state_[offset_ / 8] ^= std::uint64_t{*p} << (8 * (offset_ % 8));
      ++p;
      --n;
      ++offset_;
    }
    if (offset_ == rate_) {
      keccak_f1600(state_);
      offset_ = 0;
    }
  }
}

void Sponge::finish(std::uint8_t domain) noexcept {
  state_[offset_ / 8] ^= std::uint64_t{domain} << (8 * (offset_ % 8));
  // When only one byte of the block is left, both XORs hit it: 0x1F and 0x80 combine to 0x9F.
  state_[(rate_ - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
  keccak_f1600(state_);
  offset_ = 0;
}

void Sponge::squeeze(std::span<std::uint8_t> output) noexcept {
  std::uint8_t* p = output.data();
  std::size_t n = output.size();
  while (n > 0) {
    // Permutes only when more output is wanted, so reading exactly one block leaves `offset_` at
    // `rate_` and the next call continues from there.
    if (offset_ == rate_) {
      keccak_f1600(state_);
      offset_ = 0;
    }
    if (offset_ % 8 == 0 && n >= 8) {
      std::size_t lanes = std::min(n, rate_ - offset_) / 8;
      for (std::size_t i = 0; i < lanes; ++i) store_le64(p + 8 * i, state_[offset_ / 8 + i]);
      p += 8 * lanes;
      n -= 8 * lanes;
      offset_ += 8 * lanes;
    } else {
      *p++ = static_cast<std::uint8_t>(state_[offset_ / 8] >> (8 * (offset_ % 8)));
      --n;
      ++offset_;
    }
  }
}

}  // namespace detail

namespace {
constexpr std::uint8_t kShakeDomain = 0x1F;
constexpr std::uint8_t kSha3Domain = 0x06;
}  // namespace

ShakeReader Shake128::finalize() && noexcept {
  sponge_.finish(kShakeDomain);
  // The reader gets a copy of the sponge; this object's own state is wiped when it is destroyed.
  return ShakeReader(sponge_);
}

ShakeReader Shake256::finalize() && noexcept {
  sponge_.finish(kShakeDomain);
  return ShakeReader(sponge_);
}

void shake128(ByteView input, std::span<std::uint8_t> output) noexcept {
  Shake128 h;
  h.absorb(input);
  std::move(h).finalize().squeeze(output);
}

void shake256(ByteView input, std::span<std::uint8_t> output) noexcept {
  Shake256 h;
  h.absorb(input);
  std::move(h).finalize().squeeze(output);
}

namespace {

template <std::size_t N>
void sha3(std::initializer_list<ByteView> parts, std::span<std::uint8_t, N> out) noexcept {
  // The rate is the 200-byte state less twice the digest length.
  detail::Sponge sponge(200 - 2 * N);
  // All parts are absorbed before `out` is written, which is what lets `out` overlap them. The
  // rate is 136 for 32 bytes and 72 for 64.
  for (ByteView part : parts) sponge.absorb(part);
  sponge.finish(kSha3Domain);
  sponge.squeeze(out);
}

}  // namespace

void sha3_256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) noexcept {
  sha3<32>(parts, out);
}

void sha3_512(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 64> out) noexcept {
  sha3<64>(parts, out);
}

std::array<std::uint8_t, 32> sha3_256(std::initializer_list<ByteView> parts) noexcept {
  std::array<std::uint8_t, 32> out;
  sha3<32>(parts, out);
  return out;
}

std::array<std::uint8_t, 64> sha3_512(std::initializer_list<ByteView> parts) noexcept {
  std::array<std::uint8_t, 64> out;
  sha3<64>(parts, out);
  return out;
}

}  // namespace marvek::crypto
