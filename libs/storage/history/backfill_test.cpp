// The backfill cases of tests/storage on SQLite files (the PostgreSQL peer tests run the same
// cases).
#include "storage/history/backfill.hpp"

#include <gtest/gtest.h>

#include "storage/backfill_cases.hpp"
#include "storage/history/sqlite_fixture_test.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::history {
namespace {

class SqliteBackfill : public ::testing::Test {
 protected:
  storage::testing::Backend backend() const { return sqlite_backend(dir_ / "history.sqlite3"); }
  marvek::testing::TempDir dir_;
};

#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteBackfill, name) { storage::testing::name(backend()); }
MARVEK_BACKFILL_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

}  // namespace
}  // namespace marvek::storage::history
