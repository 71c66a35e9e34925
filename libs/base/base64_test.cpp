/*
 * Checks the table-driven encoder against known texts and against a simple six-bits-at-a-time
 * reference, for pseudo-random inputs of 0 to 300 bytes.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace marvek {
namespace {

// One character at a time, the plain way.
std::string plain_base64(ByteView bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const std::uint8_t b : bytes) {
    bits = bits << 8 | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kBase64Alphabet[(bits >> count) & 63];
    }
  }
  // One byte past a multiple of three leaves 2 bits and two bytes leave 4; zeros fill them up to
  // six.
  if (count > 0) out += kBase64Alphabet[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64, MatchesThePlainEncodingAtEveryLength) {
  EXPECT_EQ(base64_encode(as_bytes("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(as_bytes("fooba")), "Zm9vYmE=");
  EXPECT_EQ(base64_encode(as_bytes("foob")), "Zm9vYg==");
  EXPECT_EQ(base64_encode({}), "");
  Bytes bytes;
  std::uint32_t seed = 7;
  for (std::size_t n = 0; n <= 300; ++n) {
    // Here the input holds exactly n bytes, since one is appended at the end of each pass.
    EXPECT_EQ(base64_encode(bytes), plain_base64(bytes)) << n;
    EXPECT_EQ(base64_size(n), plain_base64(bytes).size());
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
}

}  // namespace
}  // namespace marvek
