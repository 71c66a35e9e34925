// The history operations on SQLite; tests/storage runs the same cases on PostgreSQL.
#include <gtest/gtest.h>

#include "storage/history/database.hpp"
#include "storage/history_cases.hpp"

namespace marvek::storage::history {
namespace {

class SqliteOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    sql::SqliteOptions options;
    options.in_memory = true;
    auto opened = open_sqlite(options);
    ASSERT_TRUE(opened) << opened.error().debug();
    pool_.emplace(std::move(*opened));
    connection_ = pool_->acquire().value();
  }
  void TearDown() override {
    if (connection_ != nullptr) storage::testing::expect_index_intact(*connection_);
  }
  std::optional<HistoryPool> pool_;
  sql::Connection* connection_ = nullptr;
};

#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteOperations, name) { storage::testing::name(*connection_); }
MARVEK_HISTORY_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

}  // namespace
}  // namespace marvek::storage::history
