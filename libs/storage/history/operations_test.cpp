// The history operations on SQLite; tests/storage runs the same cases on PostgreSQL.
#include <gtest/gtest.h>

#include "storage/history/sqlite_fixture_test.hpp"
#include "storage/history_cases.hpp"

namespace marvek::storage::history {
namespace {

class SqliteOperations : public SqliteHistoryTest {};

#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteOperations, name) { storage::testing::name(*connection_); }
MARVEK_HISTORY_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

}  // namespace
}  // namespace marvek::storage::history
