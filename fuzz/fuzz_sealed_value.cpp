// Reads arbitrary bytes as a sealed value (a store file, the key store file or a recovery blob).
// Whatever the reader accepts must encode back to exactly the input, and opening it under a
// fixed key must fail cleanly or give a plaintext of the ciphertext's length less the tag.
#include <algorithm>
#include <cstdlib>

#include "identity/codec/sealed_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  using namespace marvek::identity;
  const ByteView in(data, size);
  auto decoded = codec::decode_sealed_value(in);
  if (!decoded) return 0;
  const Bytes again = codec::encode_sealed_value(*decoded);
  if (!std::equal(again.begin(), again.end(), in.begin(), in.end())) std::abort();
  static const std::array<std::uint8_t, 32> kMaster{};
  auto opened = codec::open_sealed(*decoded, kMaster, decoded->purpose);
  if (opened && opened->size() + kSealTagSize != decoded->ciphertext.size()) std::abort();
  return 0;
}
