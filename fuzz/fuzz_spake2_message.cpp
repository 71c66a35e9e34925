// Feeds arbitrary bytes to side A of a fixed exchange as side B's message. A message that is
// accepted must carry B's side byte and a point that libsodium calls valid, and must give a key
// again when finished twice (finishing leaves the exchange unchanged).
#include <sodium.h>

#include <cstdlib>

#include "crypto/pake/spake2.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto::spake2;

const Exchange& side_a() {
  static const Exchange e = [] {
    std::array<std::uint8_t, kEntropySize> entropy;
    for (std::size_t i = 0; i < entropy.size(); ++i) entropy[i] = static_cast<std::uint8_t>(i * 7);
    auto x = Exchange::start(Side::A, as_bytes("417-2290-7713"),
                             as_bytes("marvek/device-link/v1/existing"),
                             as_bytes("marvek/device-link/v1/new"), entropy);
    if (!x) std::abort();
    return std::move(*x);
  }();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView message(data, size);
  const auto key = side_a().finish(message);
  if (!key) return 0;
  if (size != kMessageSize || data[0] != 0x42) std::abort();
  if (crypto_core_ed25519_is_valid_point(data + 1) != 1) std::abort();
  const auto again = side_a().finish(message);
  if (!again || sodium_memcmp(again->view().data(), key->view().data(), kKeySize) != 0) {
    std::abort();
  }
  return 0;
}
