#pragma once

// One connection to a new in-memory SQLite history; each test ends with the search index checked
// against the messages.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "storage/history/database.hpp"
#include "storage/history_cases.hpp"

namespace marvek::storage::history {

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
