// Strips arbitrary bytes as an image file. The walk must stay inside the input, and what it
// returns is never much longer than the input (at most the fresh orientation block and end
// markers are added).
#include <cstdint>
#include <cstdlib>

#include "content/strip/strip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const marvek::ByteView file(data, size);
  const auto out = marvek::content::strip::strip_metadata(file);
  if (out && out->size() > size + 64) std::abort();
  (void)marvek::content::strip::file_orientation(file);
  return 0;
}
