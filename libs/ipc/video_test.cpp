/*
 * Runs parse_header over hand-built headers, first chosen edge cases and then kinds 1 to 25
 * without a flag, and compares the whole parsed header or the error's kind and text.
 */
#include "ipc/video.hpp"

#include <gtest/gtest.h>

#include <array>

namespace marvek::ipc::video {
namespace {

using Header = std::array<std::uint8_t, kHeaderSize>;

// Bytes 4 to 15 are fixed so that a wrong byte order shows: the timestamp must read
// 0x0102030405060708 and the length 0xFF000001, whose top bit would also expose sign extension.
Header header(std::uint8_t v0, std::uint8_t v1, std::uint8_t kind, std::uint8_t flag) {
  return Header{v0,   v1,   kind, flag, 0x01, 0x02, 0x03, 0x04,
                0x05, 0x06, 0x07, 0x08, 0xFF, 0x00, 0x00, 0x01};
}

TEST(VideoHeader, ParsesOnlyKnownKindsAndFlags) {
  struct Case {
    Header bytes;
    bool accepted;
    bool flag = false;
  };
  // Flag 2 is refused even on kind 4, which does take a flag.
  std::vector<Case> cases = {
      {header(0, 1, 4, 1), true, true},   {header(0, 1, 6, 1), true, true},
      {header(0, 1, 7, 1), true, true},   {header(0, 1, 10, 1), true, true},
      {header(0, 1, 10, 0), true, false}, {header(0, 1, 5, 1), false},
      {header(0, 1, 11, 1), false},       {header(0, 1, 4, 2), false},
      {header(0, 2, 4, 0), false},        {header(1, 1, 4, 0), false},
      {header(0, 0, 4, 0), false},        {header(0, 1, 0, 0), false},
      {header(0, 1, 26, 0), false},       {header(0, 1, 255, 0), false},
  };
  // Every kind with flag 0: 1 to 25 less 8, 9 and 13 to 19.
  for (int kind = 1; kind <= 25; ++kind) {
    const bool known = kind != 8 && kind != 9 && (kind < 13 || kind > 19);
    cases.push_back({header(0, 1, static_cast<std::uint8_t>(kind), 0), known});
  }
  for (const auto& c : cases) {
    auto got = parse_header(c.bytes);
    const int kind = c.bytes[2], flag = c.bytes[3];
    const std::string what = "version " + std::to_string(c.bytes[1]) + " kind " +
                             std::to_string(kind) + " flag " + std::to_string(flag);
    // Has to stop the test on a mismatch, as the lines below read the value or the error that the
    // case expects.
    ASSERT_EQ(got.has_value(), c.accepted) << what;
    if (c.accepted) {
      EXPECT_EQ(*got, (VideoHeader{0x0102030405060708, 0xFF000001, c.bytes[2], c.flag})) << what;
    } else {
      EXPECT_EQ(got.error().kind(), IoErrorKind::InvalidData) << what;
      EXPECT_EQ(got.error().message(), "invalid video worker message") << what;
    }
  }
}

}  // namespace
}  // namespace marvek::ipc::video
