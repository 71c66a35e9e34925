/*
 * Chooses between importing a Murmur database, serving server state and serving history, and turns
 * each mode's failure into a RunError. The import is tested first, then the server flag, and
 * history is what remains. storage_worker_main wraps this with argument parsing and maps the
 * outcome to an exit status, printing the error's debug text on failure.
 */
#include "storage-worker/run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "storage/landlock/import.hpp"
#include "storage/server/serve.hpp"
#include "storage/service/history_operations.hpp"
#include "storage/service/serve.hpp"

namespace marvek::storage_worker {

// The kind selects which payload alternative is read. The factories set both together; a mismatch
// would make std::get throw.
std::string RunError::message() const {
  switch (kind_) {
    case Kind::Message:
      return std::get<std::string>(payload_);
    case Kind::Open:
      return std::get<storage::history::OpenError>(payload_).message();
    case Kind::Frame:
      return std::get<ipc::WorkerFrameError>(payload_).message();
    case Kind::Serve:
      return std::get<storage::server::ServeError>(payload_).message();
  }
  return {};
}

std::string RunError::debug() const {
  switch (kind_) {
    case Kind::Message:
      return fmt::format("\"{}\"", std::get<std::string>(payload_));
    case Kind::Open:
      return std::get<storage::history::OpenError>(payload_).debug();
    case Kind::Frame:
      return std::get<ipc::WorkerFrameError>(payload_).debug();
    case Kind::Serve:
      return std::get<storage::server::ServeError>(payload_).debug();
  }
  return {};
}

namespace {

// The history opened after the start had failed: the service keeps its database with it.
class OpenedHistory final : public storage::service::HistoryService {
 public:
  explicit OpenedHistory(storage::history::HistoryPool pool)
      : pool_(std::move(pool)), operations_(pool_) {}
  Result<ipc::storage::HistoryReply, storage::StorageError> handle(
      const ipc::storage::HistoryRequest& request) override {
    return operations_.handle(request);
  }
  Result<bool, storage::StorageError> idle_step() override { return operations_.idle_step(); }

 private:
  // Must stay declared before operations_, which is constructed from it: members are initialised
  // in declaration order and destroyed in reverse.
  storage::history::HistoryPool pool_;
  storage::service::HistoryOperations operations_;
};

}  // namespace

Result<void, RunError> run(const Arguments& args, int input_fd, int output_fd) {
  if (args.read_murmur) {
    // Nothing may have started a thread or opened the file before this point: the confinement
    // covers only what comes after it.
    auto imported =
        storage::landlock::confine_and_import(*args.read_murmur, args.murmur_server_id, output_fd);
    if (!imported) return fail(RunError::text(std::move(imported).error()));
    return {};
  }
  // check_database is passed on here, because this branch returns before the history check further
  // down.
  if (args.server) {
    const storage::server::ServeOptions options{args.database, args.database_url_file,
                                                args.check_database, args.operator_lock};
    storage::server::ServerOperations operations;
    auto served = storage::server::serve_server_state(
        options, operations, storage::server::ServeIo{input_fd, output_fd, STDERR_FILENO});
    if (!served) return fail(RunError::serve(std::move(served).error()));
    return {};
  }
  auto pool = storage::history::select_and_open(args.database, args.database_url_file);
  if (!pool) {
    // A database check reports the failure at once. Otherwise serving still starts, with a
    // callback that can try the open again.
    if (args.check_database) return fail(RunError::open(std::move(pool).error()));
    std::optional<storage::history::OpenError> last = std::move(pool).error();
    // Captures args and last by reference, so it may only be called while run() is still active.
    const storage::service::OpenHistory open =
        [&]() -> Result<std::unique_ptr<storage::service::HistoryService>, std::string> {
      auto again = storage::history::select_and_open(args.database, args.database_url_file);
      if (!again) {
        // The message is taken before the error is moved into last, which keeps the most recent
        // failure.
        std::string why = again.error().message();
        last = std::move(again).error();
        return fail(std::move(why));
      }
      // Clearing last marks the open as having succeeded, so the earlier failure is no longer
      // reported at the end.
      last.reset();
      return std::make_unique<OpenedHistory>(std::move(*again));
    };
    auto served = storage::service::serve_history_once_open(open, input_fd, output_fd);
    // If no attempt succeeded, the open error takes precedence over any frame error, and the run
    // fails even when serving itself ended normally.
    if (last) return fail(RunError::open(std::move(*last)));
    if (!served) return fail(RunError::frame(std::move(served).error()));
    return {};
  }
  // Reaching this line means the open succeeded, which is all a history check asks for.
  if (args.check_database) return {};
  storage::service::HistoryOperations service(*pool);
  if (auto served = storage::service::serve_history(service, input_fd, output_fd); !served) {
    return fail(RunError::frame(std::move(served).error()));
  }
  return {};
}

int storage_worker_main(std::span<const char* const> argv) {
  auto parsed = parse_arguments(argv);
  // The parser has already printed its text, so only the status is passed on: 0 for help, 2 for a
  // refusal. Failures of run() give 1 instead.
  if (const auto* exit_now = std::get_if<ExitNow>(&parsed)) return exit_now->status;
  auto done = run(std::get<Arguments>(parsed), STDIN_FILENO, STDOUT_FILENO);
  if (!done) {
    const std::string line = fmt::format("Error: {}\n", done.error().debug());
    (void)write_all(STDERR_FILENO, as_bytes(line));
    return 1;
  }
  return 0;
}

}  // namespace marvek::storage_worker
