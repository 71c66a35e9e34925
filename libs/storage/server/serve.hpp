#pragma once

// The storage worker's server mode: start-up (URL file, operator lock, database), then one reply
// per request in order until the input ends, or the held loop while another process holds the
// operator lock.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "ipc/server/store_protocol.hpp"
#include "storage/history/storage_error.hpp"
#include "storage/server/database.hpp"
#include "storage/server/serve_error.hpp"

namespace marvek::storage::server {

struct ServeOptions {
  std::optional<std::filesystem::path> database;
  std::optional<std::filesystem::path> database_url_file;
  bool check_database = false;
  bool operator_lock = false;
};

// The operations behind the requests; the loop calls one at a time, to completion.
class StoreOperations {
 public:
  virtual ~StoreOperations() = default;
  // The reply of the request, or the storage error that a Failed reply carries.
  virtual Result<ipc::server::ServerStoreReply, StorageError> handle(
      ServerDatabase& database, const ipc::server::ServerStoreRequest& request) = 0;
};

// The store's operations (operations.cpp): the state load, the channel, user and ban writes,
// the listeners, the key-transparency records and the extension history.
class ServerOperations final : public StoreOperations {
 public:
  Result<ipc::server::ServerStoreReply, StorageError> handle(
      ServerDatabase& database, const ipc::server::ServerStoreRequest& request) override;
};

struct ServeIo {
  int input_fd;
  int output_fd;
  int error_fd;
};

// Runs the whole mode. Success at the end of input (or right after the open with
// check_database); otherwise the error that ended it.
Result<void, ServeError> serve_server_state(const ServeOptions& options,
                                            StoreOperations& operations, const ServeIo& io);

// Answers every request Held until the input ends; a bad frame or a failed write ends it.
Result<void, ipc::WorkerFrameError> answer_held(int input_fd, int output_fd);

}  // namespace marvek::storage::server
