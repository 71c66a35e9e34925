#pragma once

// SQLite histories for the tests: the backend of a history file, and one connection to a new
// in-memory history whose search index is checked against the messages after each test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "storage/history/database.hpp"
#include "storage/history_cases.hpp"
#include "storage/schema_checks.hpp"

namespace marvek::storage::history {

inline storage::testing::Backend sqlite_backend(const std::filesystem::path& file) {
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

class SqliteHistoryTest : public ::testing::Test {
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

}  // namespace marvek::storage::history
