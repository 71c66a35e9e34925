/*
 * Checks that cutting by bytes or by characters keeps multi-byte characters whole, running one
 * table through both the view and the owning form of the byte cut.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvek {
namespace {

TEST(Utf8, CutsEndOnACharacterBoundary) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string kept;
  } cases[] = {
      {"ab\xE2\x82\xAC", 4, "ab"},
      {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
      {"a\xF0\x9F\x98\x80", 4, "a"},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      // Limits below one character's length never end inside it.
      {"\xE2\x82\xAC", 2, ""},
      {"\xE2\x82\xAC", 1, ""},
      {"a\xC3\xA4", 2, "a"},
      {"\xF0\x9F\x98\x80", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_at_char_boundary(c.text, c.limit), c.kept) << c.text << " " << c.limit;
    EXPECT_EQ(truncate_utf8(c.text, c.limit), c.kept);
  }
  // The three kept characters take 1 + 2 + 3 = 6 bytes, so a limit of 3 counts characters, and
  // only the z goes.
  EXPECT_EQ(first_chars("a\xC3\xA4\xE2\x82\xACz", 3), "a\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xFF\xFFx", 2), "\xFF\xFF");  // a broken byte is one character
}

}  // namespace
}  // namespace marvek
