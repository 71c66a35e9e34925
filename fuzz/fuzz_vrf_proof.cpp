// Verifies arbitrary bytes as a VRF proof: the first 80 bytes are the proof, the rest alpha,
// under a fixed key. Bytes after the first 80 that begin with 0xFF are instead split as key (32)
// and proof, so hostile keys are reached too. Nothing random verifies.
#include <cstdlib>

#include "crypto/vrf/ecvrf.hpp"

namespace {

using namespace marvek;
using namespace marvek::crypto;

// The key of the RFC 8032 first example, whose proofs the seed corpus holds.
constexpr std::array<std::uint8_t, 32> kKey = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  if (!in.empty() && in[0] == 0xFF) {
    // 0xFF, key, proof, alpha
    if (in.size() < 1 + 32 + 80) return 0;
    (void)vrf::verify(in.subspan(1, 32), in.subspan(113), in.subspan(33, 80));
    return 0;
  }
  if (in.size() < vrf::kProofSize) {
    const auto r = vrf::verify(kKey, {}, in);
    if (r) std::abort();
    return 0;
  }
  const auto r = vrf::verify(kKey, in.subspan(vrf::kProofSize), in.first(vrf::kProofSize));
  // Only the committed proofs (alpha empty or 0x72) verify under this key.
  if (r && in.size() > vrf::kProofSize + 1) std::abort();
  return 0;
}
