// Arbitrary bytes as an X-Wing public key (the check, then an encapsulation to a key that passes
// it) and as a ciphertext decapsulated under a fixed key. A checked key must encapsulate unless
// its X25519 part is of low order; a ciphertext of the right size must decapsulate unless its
// X25519 share is.
#include <cstdlib>

#include "crypto/kem/xwing.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto;

const xwing::DecapsulationKey& fixed_key() {
  static const xwing::DecapsulationKey key = [] {
    std::array<std::uint8_t, 32> seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 29 + 3);
    auto k = xwing::DecapsulationKey::from_seed(seed);
    if (!k) std::abort();
    return std::move(*k);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  std::array<std::uint8_t, xwing::kEncapsulationRandomSize> randomness;
  randomness.fill(0x42);

  if (xwing::check_public_key(input) && size != xwing::kPublicKeySize) std::abort();
  if (size >= xwing::kPublicKeySize) {
    const ByteView key = input.first(xwing::kPublicKeySize);
    if (xwing::check_public_key(key)) {
      auto enc = xwing::encapsulate(key, randomness);
      if (!enc && enc.error().kind() != CryptoError::Kind::InvalidPublicKey) std::abort();
      if (enc && enc->ciphertext.size() != xwing::kCiphertextSize) std::abort();
    } else if (xwing::encapsulate(key, randomness)) {
      std::abort();
    }
  }

  const auto any = fixed_key().decapsulate(input);
  if (size != xwing::kCiphertextSize && any) std::abort();
  if (size >= xwing::kCiphertextSize) {
    auto ss = fixed_key().decapsulate(input.first(xwing::kCiphertextSize));
    if (!ss && ss.error().kind() != CryptoError::Kind::DecapsulationFailure) std::abort();
  }
  return 0;
}
