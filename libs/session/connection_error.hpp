#pragma once

// The error of a server connection. The desktop's worker sessions (storage, media, transfer,
// crypto) also report worker failures through it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/io_error.hpp"
#include "ipc/framing.hpp"
#include "sandbox/sandbox_error.hpp"

namespace marvek::session {

class ConnectionError {
 public:
  enum class Kind : std::uint8_t { Io, Worker };

  static ConnectionError io(IoError error) {
    ConnectionError e(Kind::Io);
    e.io_ = std::move(error);
    return e;
  }
  // Shown as "worker failed: " followed by the text.
  static ConnectionError worker(std::string text) {
    ConnectionError e(Kind::Worker);
    e.text_ = std::move(text);
    return e;
  }
  // A frame error: Io stays an I/O error, every other kind becomes Worker with its text.
  static ConnectionError from_frame_error(const ipc::WorkerFrameError& error);
  // A worker that could not be started: Worker with the sandbox error's text.
  static ConnectionError from_sandbox_error(const sandbox::SandboxError& error) {
    return worker(error.message());
  }

  Kind kind() const noexcept { return kind_; }
  const IoError& io_error() const { return *io_; }
  const std::string& worker_text() const noexcept { return text_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;

 private:
  explicit ConnectionError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<IoError> io_;
  std::string text_;
};

}  // namespace marvek::session
