#pragma once

// The error of a server connection. The desktop's worker sessions (storage, media, transfer,
// crypto) also report worker failures through it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "ipc/framing.hpp"
#include "sandbox/sandbox_error.hpp"

namespace marvek::session {

class ConnectionError {
 public:
  // The values are the variants' fixed indices; the variants not built yet keep their gaps.
  enum class Kind : std::uint8_t { Io = 0, Tls = 1, Timeout = 3, Protocol = 5, Worker = 8 };

  static ConnectionError io(IoError error) {
    ConnectionError e(Kind::Io);
    e.io_ = std::move(error);
    return e;
  }
  // Shown as "TLS: " followed by the text.
  static ConnectionError tls(std::string text) { return with_text(Kind::Tls, std::move(text)); }
  // `what` names the step that was awaited; shown as "timed out while " followed by it.
  static ConnectionError timeout(std::string_view what) {
    return with_text(Kind::Timeout, std::string(what));
  }
  // Shown as "Mumble protocol: " followed by the text.
  static ConnectionError protocol(std::string text) {
    return with_text(Kind::Protocol, std::move(text));
  }
  // Shown as "worker failed: " followed by the text.
  static ConnectionError worker(std::string text) {
    return with_text(Kind::Worker, std::move(text));
  }
  // A frame error: Io stays an I/O error, every other kind becomes Worker with its text.
  static ConnectionError from_frame_error(const ipc::WorkerFrameError& error);
  // A worker that could not be started: Worker with the sandbox error's text.
  static ConnectionError from_sandbox_error(const sandbox::SandboxError& error) {
    return worker(error.message());
  }

  Kind kind() const noexcept { return kind_; }
  const IoError& io_error() const { return *io_; }
  // The text of Tls, Timeout (what was awaited), Protocol and Worker.
  const std::string& text() const noexcept { return text_; }
  const std::string& worker_text() const noexcept { return text_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;

 private:
  explicit ConnectionError(Kind kind) : kind_(kind) {}
  static ConnectionError with_text(Kind kind, std::string text) {
    ConnectionError e(kind);
    e.text_ = std::move(text);
    return e;
  }
  Kind kind_;
  std::optional<IoError> io_;
  std::string text_;
};

}  // namespace marvek::session
