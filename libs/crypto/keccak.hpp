#pragma once

// The Keccak-f[1600] permutation and the SHAKE extendable-output functions built on it. OpenSSL
// 3.0 can only squeeze a SHAKE once, with the length fixed up front; the lattice schemes read
// their output a block at a time until a rejection sampler is satisfied, so the sponge lives here.
//
// Absorbing and squeezing are two types: `Shake128` / `Shake256` take input, `finalize()` turns
// one into a `ShakeReader` that hands out output in pieces of any size. A reader never takes more
// input, so the two phases cannot be mixed up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/bytes.hpp"

namespace marvek::crypto {

using KeccakState = std::array<std::uint64_t, 25>;

// The 24-round permutation on 25 little-endian 64-bit lanes.
void keccak_f1600(KeccakState& state) noexcept;

namespace detail {

// The byte-oriented sponge under both SHAKE variants. The state may hold secret input (seeds), so
// it is wiped on destruction.
class Sponge {
 public:
  explicit Sponge(std::size_t rate) noexcept : rate_(rate) {}
  Sponge(const Sponge&) = default;
  Sponge& operator=(const Sponge&) = default;
  ~Sponge();

  void absorb(ByteView input) noexcept;
  // Pads with the domain byte and switches to squeezing.
  void finish(std::uint8_t domain) noexcept;
  void squeeze(std::span<std::uint8_t> output) noexcept;

 private:
  KeccakState state_{};
  std::size_t rate_;
  std::size_t offset_ = 0;  // next byte of the current block, absorbing or squeezing
};

}  // namespace detail

class ShakeReader {
 public:
  // The next output.size() bytes of the output stream.
  void squeeze(std::span<std::uint8_t> output) noexcept { sponge_.squeeze(output); }

  template <std::size_t N>
  std::array<std::uint8_t, N> squeeze() noexcept {
    std::array<std::uint8_t, N> out;
    sponge_.squeeze(out);
    return out;
  }

 private:
  friend class Shake128;
  friend class Shake256;
  explicit ShakeReader(const detail::Sponge& sponge) noexcept : sponge_(sponge) {}
  detail::Sponge sponge_;
};

class Shake128 {
 public:
  static constexpr std::size_t kRate = 168;

  Shake128() noexcept : sponge_(kRate) {}
  Shake128& absorb(ByteView input) noexcept {
    sponge_.absorb(input);
    return *this;
  }
  ShakeReader finalize() && noexcept;

 private:
  detail::Sponge sponge_;
};

class Shake256 {
 public:
  static constexpr std::size_t kRate = 136;

  Shake256() noexcept : sponge_(kRate) {}
  Shake256& absorb(ByteView input) noexcept {
    sponge_.absorb(input);
    return *this;
  }
  ShakeReader finalize() && noexcept;

 private:
  detail::Sponge sponge_;
};

// One-shot forms.
void shake128(ByteView input, std::span<std::uint8_t> output) noexcept;
void shake256(ByteView input, std::span<std::uint8_t> output) noexcept;

// SHA3-256 and SHA3-512 of the concatenation of the parts, on the same sponge: the lattice KEM
// hashes a few short inputs per operation, where an OpenSSL digest fetch would dominate.
std::array<std::uint8_t, 32> sha3_256(std::initializer_list<ByteView> parts) noexcept;
std::array<std::uint8_t, 64> sha3_512(std::initializer_list<ByteView> parts) noexcept;
// The same written into `out`, which may overlap the parts: a digest that is key material lands
// only in the caller's wiped buffer, never in a returned copy.
void sha3_256(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 32> out) noexcept;
void sha3_512(std::initializer_list<ByteView> parts, std::span<std::uint8_t, 64> out) noexcept;

}  // namespace marvek::crypto
