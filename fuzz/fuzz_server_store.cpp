// The server-store protocol: request payloads as the storage worker decodes them from the
// daemon, and reply payloads as the daemon would. Whatever decodes must encode again, and the
// re-encoded bytes must decode to a value that encodes to the same bytes (floats may be NaN, so
// values are compared through their bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ipc/server/store_protocol.hpp"

using namespace marvek;
using namespace marvek::ipc::server;

namespace {

template <class Decode, class Encode>
void check(ByteView input, Decode decode, Encode encode) {
  auto first = decode(input);
  if (!first) return;
  auto bytes = encode(first->request_id, first->message);
  // Decoding accepts longer-than-shortest varints, so the shortest form is never longer.
  if (!bytes || bytes->size() - ipc::framing::kPrefixSize > input.size()) std::abort();
  auto second = decode(ByteView(*bytes).subspan(ipc::framing::kPrefixSize));
  if (!second) std::abort();
  auto again = encode(second->request_id, second->message);
  if (!again || *again != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  check(input, decode_store_request, encode_store_request);
  check(input, decode_store_reply, encode_store_reply);
  return 0;
}
