/*
 * Checks the bounds test for buffer chunks against a table of cases, with no server needed.
 */
#include "media-worker/host/pipewire.hpp"

#include <gtest/gtest.h>

namespace marvek::media_worker::host {
namespace {

TEST(PipeWireChunk, InsideItsBufferIn64Bits) {
  struct Case {
    std::uint32_t offset, size, max_size;
    bool inside;
  };
  // 4000 + 97 = 4097 is one byte too many. The two large values take turns as offset and size, so
  // widening is tested for both.
  for (const auto& c : std::vector<Case>{{0, 4096, 4096, true},
                                         {4000, 96, 4096, true},
                                         {4000, 97, 4096, false},
                                         {0xFFFFFFF0U, 0x20, 4096, false},  // wraps to 0x10
                                         {0x20, 0xFFFFFFF0U, 4096, false},
                                         {0, 0, 0, true}}) {
    EXPECT_EQ(chunk_inside(c.offset, c.size, c.max_size), c.inside)
        << c.offset << " + " << c.size << " in " << c.max_size;
  }
}

}  // namespace
}  // namespace marvek::media_worker::host
