// The Murmur import's record stream as the daemon decodes it from the worker: whatever decodes
// must encode again, and the re-encoded bytes must decode to a value that encodes to the same
// bytes (volumes may be NaN, so values are compared through their bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/murmur/stream.hpp"

using namespace marvek;
using marvek::storage::murmur::kRecordFrameLimit;
using marvek::storage::murmur::MurmurRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  auto first = ipc::framing::decode_frame<MurmurRecord>(input);
  if (!first) return 0;
  auto bytes = ipc::framing::encode_frame(first->request_id, first->message, kRecordFrameLimit);
  if (!bytes || bytes->size() - ipc::framing::kPrefixSize > input.size()) std::abort();
  auto second =
      ipc::framing::decode_frame<MurmurRecord>(ByteView(*bytes).subspan(ipc::framing::kPrefixSize));
  if (!second) std::abort();
  auto again = ipc::framing::encode_frame(second->request_id, second->message, kRecordFrameLimit);
  if (!again || *again != *bytes) std::abort();
  return 0;
}
