#pragma once

// The history service over the open database: each request kind goes to its operation and its
// result becomes the reply. Search is not served yet and has no idle work.

#include "storage/history/database.hpp"
#include "storage/service/serve.hpp"

namespace marvek::storage::service {

class HistoryOperations final : public HistoryService {
 public:
  explicit HistoryOperations(history::HistoryPool& pool) : pool_(pool) {}
  Result<ipc::storage::HistoryReply, StorageError> handle(
      const ipc::storage::HistoryRequest& request) override;
  Result<bool, StorageError> idle_step() override { return false; }

 private:
  history::HistoryPool& pool_;
};

// One request on one connection; the service lends it the pool's connection.
Result<ipc::storage::HistoryReply, StorageError> handle_history_request(
    sql::Connection& connection, const ipc::storage::HistoryRequest& request);

}  // namespace marvek::storage::service
