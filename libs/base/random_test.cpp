/*
 * Checks two generated UUIDs for difference and fixed bits, and the text form against a pattern
 * and one known value.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace marvek {
namespace {

TEST(RandomUuid, CarriesTheVersionAndVariantBitsAndPrintsInLowerCase) {
  const auto first = random_uuid_v4();
  const auto second = random_uuid_v4();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)[6] >> 4, 4);
  // The top two bits are 10, so byte 8 prints with a first digit of 8, 9, a or b.
  EXPECT_EQ((*first)[8] >> 6, 2);
  EXPECT_TRUE(std::regex_match(
      uuid_text(*first),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(uuid_text(Uuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                           0xCC, 0xDD, 0xEE, 0xFF}),
            "00112233-4455-4677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace marvek
