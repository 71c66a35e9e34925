#pragma once

// The error of every call to a worker. Callers that show it to the user put its message behind a
// sentence of their own.

#include <cstdint>
#include <string>
#include <variant>

#include "base/io_error.hpp"
#include "base/json_error.hpp"
#include "ipc/framing.hpp"
#include "sandbox/sandbox_error.hpp"

namespace marvek::ipc::host {

class WorkerError {
 public:
  // The order is fixed: the discriminant is the position.
  enum class Kind : std::uint8_t {
    Io,
    Frame,
    Json,
    Timeout,
    Busy,
    InvalidResponse,
    Rejected,
    Sandbox,
  };

  static WorkerError io(IoError error) { return WorkerError(Kind::Io, std::move(error)); }
  // The frame error as it stands; use the converting constructor for a reply frame.
  static WorkerError frame(framing::WorkerFrameError error) {
    return WorkerError(Kind::Frame, std::move(error));
  }
  static WorkerError json(JsonError error) { return WorkerError(Kind::Json, std::move(error)); }
  static WorkerError timeout() { return WorkerError(Kind::Timeout, std::monostate{}); }
  static WorkerError busy() { return WorkerError(Kind::Busy, std::monostate{}); }
  static WorkerError invalid_response() {
    return WorkerError(Kind::InvalidResponse, std::monostate{});
  }
  static WorkerError rejected(std::string reason) {
    return WorkerError(Kind::Rejected, std::move(reason));
  }
  static WorkerError sandbox(sandbox::SandboxError error) {
    return WorkerError(Kind::Sandbox, std::move(error));
  }

  // The conversions at the component borders, implicit so that MARVEK_TRY propagates them.
  // A frame error read from a reply: Io stays Io, a foreign version means the worker answered
  // something it should not (InvalidResponse, the number is dropped), the rest is Frame.
  WorkerError(framing::WorkerFrameError error);  // NOLINT(google-explicit-constructor)
  WorkerError(IoError error)                     // NOLINT(google-explicit-constructor)
      : WorkerError(Kind::Io, std::move(error)) {}
  WorkerError(JsonError error)  // NOLINT(google-explicit-constructor)
      : WorkerError(Kind::Json, std::move(error)) {}
  WorkerError(sandbox::SandboxError error)  // NOLINT(google-explicit-constructor)
      : WorkerError(Kind::Sandbox, std::move(error)) {}

  Kind kind() const noexcept { return kind_; }
  // Payloads; each is valid only for its own kind.
  const IoError& io_error() const { return std::get<IoError>(payload_); }
  const framing::WorkerFrameError& frame_error() const {
    return std::get<framing::WorkerFrameError>(payload_);
  }
  const JsonError& json_error() const { return std::get<JsonError>(payload_); }
  const std::string& reason() const { return std::get<std::string>(payload_); }
  const sandbox::SandboxError& sandbox_error() const {
    return std::get<sandbox::SandboxError>(payload_);
  }

  std::string message() const;
  // The variant name, with the payload's own diagnostic form in parentheses.
  std::string debug() const;

  friend bool operator==(const WorkerError&, const WorkerError&) = default;

 private:
  using Payload = std::variant<std::monostate, IoError, framing::WorkerFrameError, JsonError,
                               std::string, sandbox::SandboxError>;
  WorkerError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Appends the error's message to the sink.
void error_text(const WorkerError& error, std::string& sink);

}  // namespace marvek::ipc::host
