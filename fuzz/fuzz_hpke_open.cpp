// Arbitrary bytes as an HPKE encapsulated key (the first 1,120) and ciphertext (the rest),
// opened in psk mode under a fixed X-Wing key. Whatever opens must be the ciphertext less its
// tag; everything else fails with one of the expected errors.
#include <cstdlib>
#include <string_view>

#include "crypto/hpke/hpke.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto;

// The generators' deterministic bytes, so that the vector files' messages seed this target.
template <std::size_t N>
std::array<std::uint8_t, N> seed_bytes(unsigned tag) {
  std::array<std::uint8_t, N> out;
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<std::uint8_t>((tag * 37 + i * 11) & 0xFF);
  return out;
}

const xwing::DecapsulationKey& fixed_key() {
  static const xwing::DecapsulationKey key = [] {
    auto k = xwing::DecapsulationKey::from_seed(seed_bytes<32>(703));
    if (!k) std::abort();
    return std::move(*k);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto psk = seed_bytes<32>(601);
  constexpr std::string_view kInfo = "marvek vector info", kPskId = "marvek/vector/psk-id";
  const hpke::Parameters params{hpke::Aead::ChaCha20Poly1305, hpke::Mode::Psk, as_bytes(kInfo), psk,
                                as_bytes(kPskId)};
  const ByteView input(data, size);
  const std::size_t split = std::min(size, xwing::kCiphertextSize);
  auto opened = hpke::open(params, fixed_key(), input.first(split), as_bytes("Count-0"),
                           input.subspan(split));
  if (opened) {
    if (opened->size() + hpke::kTagSize != size - split) std::abort();
    return 0;
  }
  switch (opened.error().kind()) {
    case CryptoError::Kind::Length:
      if (split == xwing::kCiphertextSize) std::abort();
      break;
    case CryptoError::Kind::AuthenticationFailure:
    case CryptoError::Kind::DecapsulationFailure:
      break;
    default:
      std::abort();
  }
  return 0;
}
