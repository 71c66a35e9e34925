// The search's query builders, and the search cases of tests/storage on SQLite (the PostgreSQL
// peer tests run the same cases).
#include "storage/history/search.hpp"

#include <gtest/gtest.h>

#include "storage/history/sqlite_fixture_test.hpp"
#include "storage/search_cases.hpp"

namespace marvek::storage::history {
namespace {

// A trailing space finishes the last word, so "hello wor " loses the prefix mark that "hello wor"
// has. The hyphen in e-mail splits it into a phrase of two words, and a lone from: filter leaves
// both expressions empty.
TEST(SearchBuilders, QueryTexts) {
  struct Case {
    std::string query, fts, tsquery;
  };
  const Case cases[] = {
      {"hello wor", R"( "hello" "wor"*)", "('hello') & ('wor':*)"},
      {"hello wor ", R"( "hello" "wor")", "('hello') & ('wor')"},
      {"\"a b\" e-mail", R"( "a b" "e mail"*)", "('a' <-> 'b') & ('e' <-> 'mail':*)"},
      {"from:x", "", ""},
      {"from:x y", R"( "y"*)", "('y':*)"},
  };
  for (const auto& c : cases) {
    const auto q = core::search::parse_query(c.query);
    EXPECT_EQ(fts_match_expression(q), c.fts) << c.query;
    EXPECT_EQ(tsquery_expression(q), c.tsquery) << c.query;
  }
  // Quotes are doubled although parsed words never hold any.
  core::search::SearchQuery odd;
  // Each builder doubles only its own quote: FTS5 the double one, to_tsquery the single one.
  odd.phrases = {{"a\"b", "c'd"}};
  EXPECT_EQ(fts_match_expression(odd), R"( "a""b c'd")");
  EXPECT_EQ(tsquery_expression(odd), "('a\"b' <-> 'c''d')");
}

TEST(SearchBuilders, PatternsAndArrays) {
  EXPECT_EQ(like_prefix_pattern("a\\b%c_d"), "a\\\\b\\%c\\_d%");
  EXPECT_EQ(like_prefix_pattern(""), "%");
  // Covers both edges of the control range: 0x1f is escaped in JSON, 0x7f is not. The PostgreSQL
  // literal keeps all four bytes raw.
  const std::vector<std::string> texts = {"plain", "q\"b\\", std::string("\x01\n\x1f\x7f", 4), "é"};
  EXPECT_EQ(json_text_array(texts),
            "[\"plain\",\"q\\\"b\\\\\",\"\\u0001\\u000a\\u001f\x7f\",\"é\"]");
  EXPECT_EQ(json_text_array({}), "[]");
  EXPECT_EQ(postgres_text_array(texts),
            std::string("{\"plain\",\"q\\\"b\\\\\",\"\x01\n\x1f\x7f\",\"é\"}"));
  EXPECT_EQ(postgres_text_array({}), "{}");
}

// Inherits a new in-memory history for each test and the index check after it.
class SqliteSearch : public SqliteHistoryTest {};

// Makes one test of each shared case, run on the fixture's connection.
#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteSearch, name) { storage::testing::name(*connection_); }
MARVEK_SEARCH_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

}  // namespace
}  // namespace marvek::storage::history
