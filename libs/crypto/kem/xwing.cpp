/*
 * Joins ML-KEM and X25519 into one key encapsulation by running both and hashing their secrets
 * together. Public keys and ciphertexts are the ML-KEM part followed by 32 X25519 bytes, so both
 * directions split them with first and last. A DecapsulationKey is built from a seed by from_seed
 * and is then only read by decapsulate.
 */
#include "crypto/kem/xwing.hpp"

#include <algorithm>

#include "crypto/keccak.hpp"
#include "crypto/kem/ml_kem.hpp"
#include "crypto/kem/x25519.hpp"

namespace marvek::crypto::xwing {
namespace {

constexpr std::size_t kMlKemPublic = mlkem::kEncapsulationKeySize;
constexpr std::size_t kMlKemCiphertext = mlkem::kCiphertextSize;
// The sums are 1184 + 32 = 1216 here and 1088 + 32 = 1120 for the ciphertext.
static_assert(kPublicKeySize == kMlKemPublic + x25519::kKeySize);
static_assert(kCiphertextSize == kMlKemCiphertext + x25519::kKeySize);

// The combiner's label, the six bytes \.//^\ .
constexpr std::uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

// Both sides must hash the same values in this order, or their secrets differ. The X25519 share
// and public key are included, but the ML-KEM ciphertext is not.
SharedSecret combine(const mlkem::SharedSecret& ss_m, const SecretArray<32>& ss_x, ByteView ct_x,
                     ByteView pk_x) {
  SharedSecret out;
  sha3_256({ss_m.view(), ss_x.view(), ct_x, pk_x, kLabel}, out.mutable_view());
  return out;
}

}  // namespace

Result<void, CryptoError> check_public_key(ByteView public_key) {
  if (public_key.size() != kPublicKeySize) {
    return fail(CryptoError::length("X-Wing public key", kPublicKeySize, public_key.size()));
  }
  // The size test above must come first, because first needs at least 1184 bytes.
  return mlkem::check_encapsulation_key(public_key.first(kMlKemPublic));
}

Result<DecapsulationKey, CryptoError> DecapsulationKey::from_seed(
    std::span<const std::uint8_t, kSeedSize> seed) {
  SecretArray<96> expanded;
  shake256(seed, expanded.mutable_view());
  const auto e = expanded.view();
  // Bytes 0 to 31 of the expansion serve as d, 32 to 63 as z, and the last 32 become the X25519
  // private key.
  mlkem::KeyPair ml_kem = mlkem::generate_key_pair(e.first<32>(), e.subspan<32, 32>());
  DecapsulationKey key;
  key.x25519_key_ = SecretArray<32>(e.last<32>());
  const auto pk_x = MARVEK_TRY(x25519::public_key(key.x25519_key_.view()));
  key.public_key_ = std::move(ml_kem.encapsulation_key);
  // The X25519 key must go at the end, since decapsulate reads it back as the last 32 bytes.
  key.public_key_.insert(key.public_key_.end(), pk_x.begin(), pk_x.end());
  key.ml_kem_key_ = std::move(ml_kem.decapsulation_key);
  return key;
}

Result<SharedSecret, CryptoError> DecapsulationKey::decapsulate(ByteView ciphertext) const {
  if (ciphertext.size() != kCiphertextSize) {
    return fail(CryptoError::length("X-Wing ciphertext", kCiphertextSize, ciphertext.size()));
  }
  const auto ct_x = ciphertext.last<x25519::kKeySize>();
  const auto pk_x = ByteView(public_key_).last<x25519::kKeySize>();
  // An altered ML-KEM part raises no error here; its rejection secret flows into combine and gives
  // a different final secret.
  const mlkem::SharedSecret ss_m =
      MARVEK_TRY(mlkem::decapsulate(ml_kem_key_.view(), ciphertext.first(kMlKemCiphertext)));
  auto exchanged = x25519::exchange(x25519_key_.view(), ct_x);
  if (!exchanged) {
    // The peer key came out of the ciphertext, so its refusal is reported as a failed
    // decapsulation; other errors pass through unchanged.
    if (exchanged.error().kind() == CryptoError::Kind::InvalidPublicKey) {
      return fail(CryptoError::decapsulation_failure());
    }
    return fail(exchanged.error());
  }
  return combine(ss_m, exchanged->shared_secret, ct_x, pk_x);
}

Result<Encapsulation, CryptoError> encapsulate(
    ByteView public_key, std::span<const std::uint8_t, kEncapsulationRandomSize> randomness) {
  MARVEK_TRY_VOID(check_public_key(public_key));
  const auto pk_x = public_key.last<x25519::kKeySize>();
  mlkem::Encapsulation ml_kem =
      MARVEK_TRY(mlkem::encapsulate(public_key.first(kMlKemPublic), randomness.first<32>()));
  // The second half of the randomness is the one-time X25519 private key, and its public key
  // becomes the last part of the ciphertext.
  const x25519::Exchange exchanged = MARVEK_TRY(x25519::exchange(randomness.last<32>(), pk_x));
  Encapsulation out;
  out.ciphertext = std::move(ml_kem.ciphertext);
  out.ciphertext.insert(out.ciphertext.end(), exchanged.public_key.begin(),
                        exchanged.public_key.end());
  out.shared_secret =
      combine(ml_kem.shared_secret, exchanged.shared_secret, exchanged.public_key, pk_x);
  return out;
}

Seed derive_seed(ByteView ikm) {
  Seed seed;
  shake256(ikm, seed.mutable_view());
  return seed;
}

}  // namespace marvek::crypto::xwing
