#pragma once

// Deterministic keys for the identity tests: byte i of stream `tag` is (tag * 37 + i * 11) mod
// 256, the same pattern the vector generators use for their seeds.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"
#include "crypto/kem/xwing.hpp"
#include "identity/codec/types.hpp"

namespace marvek::identity::testing {

template <std::size_t N>
std::array<std::uint8_t, N> seed_bytes(int tag) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(tag) * 37 + i * 11) & 0xFF);
  }
  return out;
}

inline Ed25519PublicKey ed25519_public_key(int tag) {
  const auto seed = seed_bytes<32>(tag);
  Ed25519PublicKey pk{};
  std::array<std::uint8_t, 64> sk{};
  if (sodium_init() < 0 || crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0) {
    return {};
  }
  return pk;
}

inline Bytes kem_public_key(int tag) {
  const auto seed = seed_bytes<32>(tag);
  auto key = ::marvek::crypto::xwing::DecapsulationKey::from_seed(seed);
  return key ? key->public_key() : Bytes{};
}

}  // namespace marvek::identity::testing
