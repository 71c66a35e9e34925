// Reads arbitrary bytes as a recovery blob and as a typed recovery key. An accepted blob must
// encode back to the input; an accepted text must be the text of the key it gives, up to case.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "identity/recovery/recovery_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  using namespace marvek::identity;
  const ByteView in(data, size);
  if (auto blob = recovery::decode_recovery_blob(in)) {
    const Bytes again = codec::encode_sealed_value(*blob);
    if (!std::equal(again.begin(), again.end(), in.begin(), in.end())) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = recovery::parse_recovery_key_text(text)) {
    const SecretBytes again = recovery::recovery_key_text(*key);
    if (again.size() != size) std::abort();
    for (std::size_t i = 0; i < size; ++i) {
      if (std::toupper(data[i]) != again.view()[i]) std::abort();
    }
  }
  return 0;
}
