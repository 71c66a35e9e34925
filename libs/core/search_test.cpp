/*
 * Checks query parsing, token cutting, word splitting and highlight ranges with literal texts.
 * Offsets count UTF-8 bytes, not characters, so the tables depend on this source being read as
 * UTF-8. The range cases feed the result of parse_query into match_ranges, so a change in parsing
 * can fail them too.
 */
#include "core/search.hpp"

#include <gtest/gtest.h>

// Tables name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace marvek::core::search {
namespace {

using Phrases = std::vector<std::vector<std::string>>;

TEST(SearchQuery, Parses) {
  struct Case {
    std::string text;
    SearchQuery want;
  };
  // Many rows turn on whether the last word is still open: "Hello Wor" leaves it open, while a
  // trailing space (U+3000 included), a closing quote or a later from: settles it.
  const Case cases[] = {
      {"", {}},
      {"  Hello   World ", {.phrases = {{"hello"}, {"world"}}}},
      {"Hello Wor", {.phrases = {{"hello"}, {"wor"}}, .last_is_prefix = true}},
      {"\"exact phrase\" x", {.phrases = {{"exact", "phrase"}, {"x"}}, .last_is_prefix = true}},
      {"x \"exact phrase\"", {.phrases = {{"x"}, {"exact", "phrase"}}}},
      {"e-mail", {.phrases = {{"e", "mail"}}, .last_is_prefix = true}},
      {"---", {}},
      {"ab ---", {.phrases = {{"ab"}}}},
      {"ab ---x", {.phrases = {{"ab"}, {"x"}}, .last_is_prefix = true}},
      {"\"open quote", {.phrases = {{"open", "quote"}}, .last_is_prefix = true}},
      {"\"open quote ", {.phrases = {{"open", "quote"}}}},
      {"\"open quote\xE3\x80\x80", {.phrases = {{"open", "quote"}}}},
      {"From:Ann x", {.phrases = {{"x"}}, .from = "ann", .last_is_prefix = true}},
      {"from: x", {.phrases = {{"x"}}, .last_is_prefix = true}},
      {"from:ann from:", {.from = "ann"}},
      {"from:ann from:bob", {.from = "bob"}},
      {"from:ann", {.from = "ann"}},
      {"x from:ann", {.phrases = {{"x"}}, .from = "ann"}},
      {"from:\" Ann Lee \" y", {.phrases = {{"y"}}, .from = "ann lee", .last_is_prefix = true}},
      {"ÄBC x2 \xD9\xA3\xD9\xA4",
       {.phrases = {{"äbc"}, {"x2"}, {"\xD9\xA3\xD9\xA4"}}, .last_is_prefix = true}},
      {"\xE3\x80\x80q", {.phrases = {{"q"}}, .last_is_prefix = true}},
      // A capital sigma that ends a word becomes the final sigma, as in the stored search text.
      {"ΟΔΟΣ ΣΑ", {.phrases = {{"οδος"}, {"σα"}}, .last_is_prefix = true}},
      {"\"ΟΔΟΣ-ΣΑ\" from:ΚΟΣ", {.phrases = {{"οδος", "σα"}}, .from = "κος"}},
      // A capital dotted I lowers to "i" and a combining dot: still one word.
      {"İstanbul", {.phrases = {{"i\u0307stanbul"}}, .last_is_prefix = true}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.text), c.want) << c.text;
}

TEST(SearchQuery, Tokens) {
  // The c follows the closing quote directly, so rest starts with it and not with a space.
  const Token quoted = next_token("\"a b\"c d");
  EXPECT_EQ(quoted.text, "a b");
  EXPECT_TRUE(quoted.quoted);
  EXPECT_FALSE(quoted.reached_end);
  EXPECT_EQ(quoted.rest, "c d");
  const Token plain = next_token("ab\xC2\x85z");  // U+0085 is white space
  EXPECT_EQ(plain.text, "ab");
  EXPECT_EQ(plain.rest, "\xC2\x85z");
  EXPECT_TRUE(next_token("").reached_end);
}

TEST(SearchQuery, Words) {
  // Ä takes two bytes, so "ÄB" spans 3 to 6; the Greek letters do too, giving 8 bytes for the four
  // of the first word.
  const std::vector<Word> want = {{0, 2, "ab"}, {3, 6, "äb"}, {7, 9, "x2"}};
  EXPECT_EQ(words("Ab,ÄB x2!"), want);
  const std::vector<Word> sigma = {{0, 8, "οδος"}, {9, 13, "σα"}};
  EXPECT_EQ(words("ΟΔΟΣ ΣΑ"), sigma);
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  EXPECT_EQ(words("a\xFF"
                  "b")
                .size(),
            2u);  // a broken byte separates words
}

TEST(SearchQuery, MatchRanges) {
  struct Case {
    std::string query, text;
    std::vector<MatchRange> want;
  };
  // Only the last query word matches as a prefix: for "ab cd", abc is passed over but cde at 10 to
  // 13 counts. İ is two bytes, so "İstanbul" ends at 9, before the apostrophe.
  const Case cases[] = {
      {"hel", "Hello, help!", {{0, 5}, {7, 11}}},
      {"hel ", "Hello, help!", {}},
      {"ab cd", "ab abc cd cde", {{0, 2}, {7, 9}, {10, 13}}},
      {"from:ann", "ann", {}},
      {"\"x y\"", "y x xy", {{0, 1}, {2, 3}}},
      {"οδος ", "ΟΔΟΣ", {{0, 8}}},
      {"İstanbul ", "İstanbul'a", {{0, 9}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_ranges(parse_query(c.query), c.text), c.want) << c.query << " / " << c.text;
  }
}

}  // namespace
}  // namespace marvek::core::search
