#pragma once

// Mode selection and what each mode runs.

#include <cstdint>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "storage-worker/arguments.hpp"
#include "storage/history/database.hpp"
#include "storage/server/serve_error.hpp"

namespace marvek::storage_worker {

// Why a run failed; `debug()` follows "Error: " on standard error.
class RunError {
 public:
  enum class Kind : std::uint8_t { Message, Open, Frame, Serve };

  static RunError text(std::string message) {
    RunError e(Kind::Message);
    e.payload_ = std::move(message);
    return e;
  }
  static RunError open(storage::history::OpenError error) {
    RunError e(Kind::Open);
    e.payload_ = std::move(error);
    return e;
  }
  static RunError frame(ipc::WorkerFrameError error) {
    RunError e(Kind::Frame);
    e.payload_ = std::move(error);
    return e;
  }
  static RunError serve(storage::server::ServeError error) {
    RunError e(Kind::Serve);
    e.payload_ = std::move(error);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

 private:
  explicit RunError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::variant<std::string, storage::history::OpenError, ipc::WorkerFrameError,
               storage::server::ServeError>
      payload_;
};

// Runs the mode the arguments select, serving on these descriptors (messages of the server
// mode's operator lock go to standard error).
Result<void, RunError> run(const Arguments& args, int input_fd, int output_fd);

// The whole process: parse, run, report. Returns the exit status.
int storage_worker_main(std::span<const char* const> argv);

}  // namespace marvek::storage_worker
