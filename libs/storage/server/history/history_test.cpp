// The extension history of the server store on SQLite; tests/storage runs the same cases on
// PostgreSQL.
#include <gtest/gtest.h>

#include "storage/server_history_cases.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::server {
namespace {

class SqliteServerHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_server_database({dir_ / "state.db", std::nullopt});
    ASSERT_TRUE(opened) << opened.error().debug();
    database_.emplace(std::move(*opened));
  }
  marvek::testing::TempDir dir_;
  std::optional<ServerDatabase> database_;
};

#define MARVEK_SQLITE_CASE(name) \
  TEST_F(SqliteServerHistory, name) { storage::testing::name(*database_); }
MARVEK_SERVER_HISTORY_CASES(MARVEK_SQLITE_CASE)
#undef MARVEK_SQLITE_CASE

}  // namespace
}  // namespace marvek::storage::server
