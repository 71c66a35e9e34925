// Reads arbitrary bytes as a key-store record (the plaintext of the file "keystore") and as a
// key-store transfer (the plaintext of a device-link bundle). Whatever either reader accepts
// must encode back to exactly the input.
#include <algorithm>
#include <cstdlib>

#include "identity/keystore/key_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  using namespace marvek::identity;
  const ByteView in(data, size);
  auto same = [&](const SecretBytes& again) {
    if (!std::equal(again.view().begin(), again.view().end(), in.begin(), in.end())) std::abort();
  };
  if (auto store = keystore::decode_key_store_record(in)) {
    same(keystore::encode_key_store_record(*store));
  }
  if (auto transfer = keystore::decode_key_store_transfer(in)) {
    same(keystore::encode_key_store_transfer(*transfer));
  }
  return 0;
}
