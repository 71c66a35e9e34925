#include "link-preview/card/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek::link_preview::text {
namespace {

TEST(CleanText, Table) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"  \t a  \xc2\xa0\n b \xe3\x80\x80 ", 100, "a b"},
      {"ab\xe2\x80\xae"
       "cd",
       100, "abcd"},  // right-to-left override inside a word
      {"a\x01\xe2\x80\x8e \xef\xbf\xbf b", 100, "a b"},
      {"ab cd", 3, "ab"},  // neither the pending space nor the next letter
      {"ab cd", 4, "ab c"},
      {"ab cd", 5, "ab cd"},
      {"ab\xc3\xa4", 3, "ab"},  // a two-byte letter past the limit is left out whole
      {"\xf0\x9f\x93\x8e", 3, ""},
      {"a\xffz", 100, "a\xef\xbf\xbdz"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_text(c.in, c.limit), c.out) << c.in;
  EXPECT_TRUE(is_clean("a b", 10));
  EXPECT_FALSE(is_clean(" a", 10));
  EXPECT_FALSE(is_clean("a  b", 10));
}

// ASCII takes a path of its own; every byte must still read as the scalar value it is.
TEST(CleanText, EveryAsciiByteBetweenLetters) {
  for (int b = 0; b < 0x80; ++b) {
    const std::string in = std::string("a") + static_cast<char>(b) + "b";
    const bool space = b == ' ' || (b >= 0x09 && b <= 0x0D);
    const bool control = b < 0x20 || b == 0x7F;
    const std::string out = space ? "a b" : control ? "ab" : in;
    EXPECT_EQ(clean_text(in, 100), out) << b;
    EXPECT_EQ(clean_text(in + "\xc3\xa9", 100), out + "\xc3\xa9") << b;
  }
}

TEST(TruncateUtf16, Table) {
  const std::string t200(200, 'x');
  const std::string t201(201, 'x');
  EXPECT_EQ(truncate_utf16(t200, 200), t200);
  EXPECT_EQ(truncate_utf16(t201, 200), std::string(199, 'x') + "\u2026");
  EXPECT_EQ(truncate_utf16("abc", 1), "\u2026");
  EXPECT_EQ(truncate_utf16("abc", 0), "");
  EXPECT_EQ(truncate_utf16("ab  cdef", 5), "ab\u2026");  // trailing space trimmed
  // A character above U+FFFF counts two units and is never split.
  EXPECT_EQ(truncate_utf16("a\xf0\x9f\x93\x8e"
                           "bc",
                           3),
            "a\u2026");
  EXPECT_EQ(truncate_utf16("a\xf0\x9f\x93\x8e"
                           "bc",
                           4),
            "a\xf0\x9f\x93\x8e\u2026");
}

}  // namespace
}  // namespace marvek::link_preview::text
