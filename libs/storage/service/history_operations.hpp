#pragma once

// The history service over the open database: each request kind goes to its operation and its
// result becomes the reply. Between requests it fills the search index.

#include "storage/history/database.hpp"
#include "storage/service/serve.hpp"

namespace marvek::storage::service {

class HistoryOperations final : public HistoryService {
 public:
  // `wall_ms` reads the wall clock in milliseconds: the reference time of a first search page.
  using WallMs = std::int64_t (*)();
  explicit HistoryOperations(history::HistoryPool& pool, WallMs wall_ms = &system_wall_ms)
      : pool_(pool), wall_ms_(wall_ms) {}
  Result<ipc::storage::HistoryReply, StorageError> handle(
      const ipc::storage::HistoryRequest& request) override;
  // One backfill step of the search index.
  Result<bool, StorageError> idle_step() override;

 private:
  static std::int64_t system_wall_ms();
  history::HistoryPool& pool_;
  WallMs wall_ms_;
};

// One request on one connection; the service lends it the pool's connection.
Result<ipc::storage::HistoryReply, StorageError> handle_history_request(
    sql::Connection& connection, const ipc::storage::HistoryRequest& request, std::int64_t now_ms);

}  // namespace marvek::storage::service
