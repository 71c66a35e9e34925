// Decodes arbitrary bytes as an ML-DSA-44 signature (the first 2,420 bytes; the rest is the
// message) and verifies it under a fixed public key. A signature that decodes must encode back
// to the same bytes.
#include <cstdlib>

#include "crypto/ml_dsa.hpp"
#include "crypto/ml_dsa_internal.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto::mldsa;

constexpr std::size_t kSig = kMlDsa44.signature_size();

const std::array<std::uint8_t, kMlDsa44.public_key_size()>& public_key() {
  static const auto pk = [] {
    std::array<std::uint8_t, kMlDsa44.public_key_size()> k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return k;
  }();
  return pk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSig) return 0;
  const std::span<const std::uint8_t, kSig> sig(data, kSig);
  const ByteView message(data + kSig, size - kSig);

  detail::Signature<kMlDsa44> decoded;
  if (detail::decode_signature<kMlDsa44>(sig, decoded)) {
    std::array<std::uint8_t, kSig> again;
    detail::encode_signature<kMlDsa44>(decoded, again);
    if (!std::equal(again.begin(), again.end(), sig.begin())) std::abort();
  }
  // A random signature never verifies; this drives the arithmetic on hostile input.
  auto result =
      verify(kMlDsa44, public_key(), message, as_bytes("marvek.update.signature.v2"), sig);
  if (result) std::abort();
  return 0;
}
