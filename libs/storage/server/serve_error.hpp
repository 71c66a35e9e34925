#pragma once

// Why the server mode ended with a failure; `debug()` follows "Error: " on standard error.

#include <cstdint>
#include <string>
#include <variant>

#include "base/io_error.hpp"
#include "ipc/framing.hpp"
#include "storage/history/storage_error.hpp"

namespace marvek::storage::server {

class ServeError {
 public:
  enum class Kind : std::uint8_t {
    Selection,      // both or neither of the path and the URL file
    Io,             // the URL file could not be read
    Storage,        // the database could not be opened, locked or migrated
    HeldElsewhere,  // --check-database while another process holds the operator lock
    Frame,          // a request frame that could not be read, or a reply that was not written
  };

  static ServeError selection() { return ServeError(Kind::Selection); }
  static ServeError io(IoError error) {
    ServeError e(Kind::Io);
    e.payload_ = std::move(error);
    return e;
  }
  static ServeError storage(StorageError error) {
    ServeError e(Kind::Storage);
    e.payload_ = std::move(error);
    return e;
  }
  static ServeError held_elsewhere() { return ServeError(Kind::HeldElsewhere); }
  static ServeError frame(ipc::WorkerFrameError error) {
    ServeError e(Kind::Frame);
    e.payload_ = std::move(error);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const StorageError& storage_error() const { return std::get<StorageError>(payload_); }
  const ipc::WorkerFrameError& frame_error() const {
    return std::get<ipc::WorkerFrameError>(payload_);
  }

  std::string message() const;
  std::string debug() const;

 private:
  explicit ServeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::variant<std::monostate, IoError, StorageError, ipc::WorkerFrameError> payload_;
};

}  // namespace marvek::storage::server
