/*
 * Turns worker frame errors into connection errors and renders each error either as readable text
 * or as its variant name with the payload.
 */
#include "session/connection_error.hpp"

#include <fmt/format.h>

namespace marvek::session {

ConnectionError ConnectionError::from_frame_error(const ipc::WorkerFrameError& error) {
  if (error.kind() == ipc::WorkerFrameError::Kind::Io) return io(error.io_error());
  return worker(error.message());
}

std::string ConnectionError::message() const {
  switch (kind_) {
    case Kind::Io:
      // io_ is read unchecked: the constructor is private, and io(), the one factory that makes
      // this kind, fills it.
      return io_->message();
    case Kind::Tls:
      return "TLS: " + text_;
    case Kind::Timeout:
      return "timed out while " + text_;
    case Kind::Protocol:
      return "Mumble protocol: " + text_;
    case Kind::Worker:
      return "worker failed: " + text_;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return {};
}

std::string ConnectionError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("Io({})", io_->debug());
    case Kind::Tls:
      return fmt::format("Tls(\"{}\")", text_);
    case Kind::Timeout:
      return fmt::format("Timeout(\"{}\")", text_);
    case Kind::Protocol:
      return fmt::format("Protocol(\"{}\")", text_);
    case Kind::Worker:
      return fmt::format("Worker(\"{}\")", text_);
  }
  return {};
}

}  // namespace marvek::session
