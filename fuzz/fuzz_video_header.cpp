// Parses arbitrary bytes as a run of 16-byte video worker message headers and checks that an
// accepted header says what its bytes say.
#include <cstdlib>

#include "ipc/video.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marvek::ipc::video::kHeaderSize;
  for (std::size_t at = 0; at + kHeaderSize <= size; at += kHeaderSize) {
    const std::span<const std::uint8_t, kHeaderSize> bytes(data + at, kHeaderSize);
    auto header = marvek::ipc::video::parse_header(bytes);
    if (!header) continue;
    if (bytes[0] != 0 || bytes[1] != 1 || header->kind != bytes[2] ||
        header->flag != (bytes[3] == 1) || (header->length >> 24) != bytes[12] ||
        (header->timestamp >> 56) != bytes[4]) {
      std::abort();
    }
  }
  return 0;
}
