// The backfill cases of tests/storage on SQLite files (the PostgreSQL peer tests run the same
// cases).
#include "storage/history/backfill.hpp"

#include <gtest/gtest.h>

#include "storage/backfill_cases.hpp"
#include "storage/history/database.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::history {
namespace {

class SqliteBackfill : public ::testing::Test {
 protected:
  storage::testing::Backend backend() const {
    const std::filesystem::path file = dir_ / "history.sqlite3";
    return {
        [file] {
          sql::SqliteOptions options;
          options.path = file;
          options.create_if_missing = true;
          return std::unique_ptr<sql::Connection>(sql::SqliteConnection::open(options).value());
        },
        [file] {
          return select_and_open(file, std::nullopt).map_error([](OpenError e) {
            return e.storage_error();
          });
        },
        sqlite_migrations(),
    };
  }
  marvek::testing::TempDir dir_;
};

#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteBackfill, name) { storage::testing::name(backend()); }
MARVEK_BACKFILL_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

}  // namespace
}  // namespace marvek::storage::history
