#pragma once

// ML-KEM-768, the module-lattice key encapsulation of FIPS 203, in its derandomised forms: the
// caller supplies the key-generation seeds d and z and the encapsulation message m, so the
// results are reproducible and the randomness source stays with the caller.
//
// Work on secret values has no secret-dependent branches or table indexes. Decapsulation never
// fails on a ciphertext of the right size: a ciphertext that does not re-encrypt to itself gives
// the implicit-rejection secret, derived from z and the ciphertext.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"

namespace marvek::crypto::mlkem {

inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kSeedSize = 32;

using SharedSecret = SecretArray<kSharedSecretSize>;

struct KeyPair {
  Bytes encapsulation_key;        // 1,184 bytes
  SecretBytes decapsulation_key;  // 2,400 bytes
};

struct Encapsulation {
  Bytes ciphertext;  // 1,088 bytes
  SharedSecret shared_secret;
};

// Key generation from the seeds d and z.
KeyPair generate_key_pair(std::span<const std::uint8_t, kSeedSize> d,
                          std::span<const std::uint8_t, kSeedSize> z);

// The encapsulation-key check: the right size, and every 12-bit coefficient below q = 3,329
// (decoding and re-encoding gives the same bytes). Failure is `InvalidPublicKey` (or `Length`).
Result<void, CryptoError> check_encapsulation_key(ByteView encapsulation_key);

// Encapsulation to a checked key, with the 32-byte message m as its randomness.
Result<Encapsulation, CryptoError> encapsulate(ByteView encapsulation_key,
                                               std::span<const std::uint8_t, kSeedSize> m);

// Decapsulation with implicit rejection. Fails only on wrong sizes, or on a decapsulation key
// whose embedded key hash does not match (`InvalidPrivateKey`).
Result<SharedSecret, CryptoError> decapsulate(std::span<const std::uint8_t> decapsulation_key,
                                              ByteView ciphertext);

}  // namespace marvek::crypto::mlkem
