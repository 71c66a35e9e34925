#include "storage/sql/sqlite.hpp"

#include <gtest/gtest.h>

#include "storage/sql/connection.hpp"

namespace marvek::storage::sql {
namespace {

std::unique_ptr<SqliteConnection> memory() {
  SqliteOptions options;
  options.in_memory = true;
  auto c = SqliteConnection::open(options);
  EXPECT_TRUE(c) << c.error().debug();
  EXPECT_TRUE((*c)->execute_script("CREATE TABLE t (a TEXT, b TEXT, n BIGINT)"));
  return std::move(*c);
}

TEST(SqliteConnection, ParametersBindByTheirNumberNotTheirPlace) {
  auto c = memory();
  // SQLite would number these $2 -> 1, $1 -> 2 by first appearance.
  const std::vector<Value> params = {std::string("first"), std::string("second"), nullptr};
  ASSERT_TRUE(c->execute("INSERT INTO t (b, a, n) VALUES ($2, $1, $3)", params));
  ASSERT_TRUE(c->execute("INSERT INTO t (a, b, n) VALUES ($1, $2, $1 || $2)", params));
  const auto rows = c->query("SELECT a, b, n FROM t ORDER BY rowid");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (Row{std::string("first"), std::string("second"), nullptr}));
  EXPECT_EQ((*rows)[1],
            (Row{std::string("first"), std::string("second"), std::string("firstsecond")}));
  // The cached statement binds afresh.
  const std::vector<Value> again = {std::string("x"), std::string("y"), std::int64_t{7}};
  ASSERT_TRUE(c->execute("INSERT INTO t (b, a, n) VALUES ($2, $1, $3)", again));
  EXPECT_EQ(
      c->query("SELECT a, n FROM t WHERE b = $1", std::vector<Value>{std::string("y")}).value(),
      (std::vector<Row>{{std::string("x"), std::int64_t{7}}}));
  // A parameter without a value is an error, not a silent NULL.
  EXPECT_FALSE(c->execute("INSERT INTO t (a) VALUES ($1)"));
}

TEST(SqliteConnection, ATransactionRollsBackUnlessCommitted) {
  auto c = memory();
  {
    auto t = Transaction::begin(*c);
    ASSERT_TRUE(t);
    ASSERT_TRUE(c->execute("INSERT INTO t (a) VALUES ('dropped')"));
  }
  {
    auto t = Transaction::begin(*c);
    ASSERT_TRUE(t);
    ASSERT_TRUE(c->execute("INSERT INTO t (a) VALUES ('kept')"));
    ASSERT_TRUE(t->commit());
  }
  EXPECT_EQ(c->query("SELECT a FROM t").value(), (std::vector<Row>{{std::string("kept")}}));
}

TEST(SqliteUrl, Rules) {
  struct Case {
    const char* url;
    bool ok;
    const char* path = "";
    bool in_memory = false;
    bool read_only = false;
    const char* journal = nullptr;
  };
  const Case cases[] = {
      {"sqlite:///data/h.sqlite3", true, "/data/h.sqlite3"},
      {"sqlite:relative.db", true, "relative.db"},
      {"sqlite://a%20b.db?mode=ro", true, "a b.db", false, true},
      {"sqlite::memory:", true, "", true},
      {"sqlite:", true, "", true},
      {"sqlite:h.db?journal_mode=WAL&mode=rwc", true, "h.db", false, false, "wal"},
      {"sqlite:h.db?journal_mode=fast", false},
      {"sqlite:h.db?mode=x", false},
      {"sqlite:h.db?user=secret", false},
      {"sqlite:h%4.db", false},
      {"sqlite:h%00.db", false},
  };
  for (const Case& c : cases) {
    auto options = parse_sqlite_url(c.url);
    ASSERT_EQ(options.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(options.error().debug().find(c.url + 7), std::string::npos) << c.url;
      continue;
    }
    EXPECT_EQ(options->path, std::filesystem::path(c.path)) << c.url;
    EXPECT_EQ(options->in_memory, c.in_memory) << c.url;
    EXPECT_EQ(options->read_only, c.read_only) << c.url;
    EXPECT_EQ(options->journal_mode,
              c.journal ? std::optional<std::string>(c.journal) : std::optional<std::string>())
        << c.url;
  }
}

}  // namespace
}  // namespace marvek::storage::sql
