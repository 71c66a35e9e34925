/*
 * Checks that sample delimiters, with the separately added corners U+231C to U+231F among them,
 * belong to exactly one of the two math classes.
 */
#include "math/classes/math_class.hpp"

#include <gtest/gtest.h>

namespace marvek::math {
namespace {

TEST(MathClassTest, OpeningAndClosingCharacters) {
  for (const char32_t c :
       {U'(', U'[', U'{', U'\u27E8', U'\u2308', U'\u231C', U'\u231E', U'\u3008'}) {
    EXPECT_TRUE(is_opening_class(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(is_closing_class(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c :
       {U')', U']', U'}', U'\u27E9', U'\u2309', U'\u231D', U'\u231F', U'\uFF63'}) {
    EXPECT_TRUE(is_closing_class(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(is_opening_class(c)) << static_cast<unsigned>(c);
  }
  // The last two characters lie beyond the 0x10000 bits of the lookup tables, so the range check
  // has to answer for them.
  for (const char32_t c : {U'x', U'|', U'\u2211', U'\u2016', U'\U0001F600', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_opening_class(c) || is_closing_class(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace marvek::math
