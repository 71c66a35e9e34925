/*
 * Converts errors met while reading a reply frame into WorkerError and renders a WorkerError as
 * text in two forms. message() goes through error_text and gives a sentence, while debug() names
 * the variant and nests the payload's own debug form. Both pick the payload by kind, so kind and
 * payload must always be set together.
 */
#include "ipc/host/worker_error.hpp"

#include <fmt/format.h>

namespace marvek::ipc::host {

// Starts as Frame; only Io and Version change the kind.
WorkerError::WorkerError(framing::WorkerFrameError error) : kind_(Kind::Frame) {
  switch (error.kind()) {
    case framing::WorkerFrameError::Kind::Io:
      kind_ = Kind::Io;
      // The inner error is unwrapped, because io_error() expects an IoError in the variant and
      // std::get throws on any other alternative.
      payload_ = error.io_error();
      return;
    case framing::WorkerFrameError::Kind::Version:
      // The payload stays empty, so the result compares equal to invalid_response().
      kind_ = Kind::InvalidResponse;
      return;
    case framing::WorkerFrameError::Kind::TooLarge:
    case framing::WorkerFrameError::Kind::TrailingBytes:
    case framing::WorkerFrameError::Kind::PayloadDecode:
      payload_ = std::move(error);
      return;
  }
  payload_ = std::move(error);
}

void error_text(const WorkerError& error, std::string& sink) {
  using Kind = WorkerError::Kind;
  // A new Kind needs a case here and in debug(); without one, nothing is appended here and debug()
  // returns an empty string.
  switch (error.kind()) {
    case Kind::Io:
      sink += error.io_error().message();
      return;
    case Kind::Frame:
      sink += error.frame_error().message();
      return;
    case Kind::Json:
      sink += error.json_error().message();
      return;
    case Kind::Timeout:
      sink += "content worker exceeded its deadline";
      return;
    case Kind::Busy:
      sink += "the link preview worker is busy";
      return;
    case Kind::InvalidResponse:
      sink += "content worker returned an invalid response or exited unsuccessfully";
      return;
    case Kind::Rejected:
      sink += "content processing rejected: ";
      sink += error.reason();
      return;
    case Kind::Sandbox:
      sink += error.sandbox_error().message();
      return;
  }
}

std::string WorkerError::message() const {
  std::string text;
  error_text(*this, text);
  return text;
}

std::string WorkerError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return fmt::format("Io({})", io_error().debug());
    case Kind::Frame:
      return fmt::format("Frame({})", frame_error().debug());
    case Kind::Json:
      return fmt::format("Json({})", json_error().debug());
    case Kind::Timeout:
      return "Timeout";
    case Kind::Busy:
      return "Busy";
    case Kind::InvalidResponse:
      return "InvalidResponse";
    // The reason comes from a worker: escaped, so that it cannot forge log lines.
    case Kind::Rejected:
      return fmt::format("Rejected({:?})", reason());
    case Kind::Sandbox:
      return fmt::format("Sandbox({})", sandbox_error().debug());
  }
  return {};
}

}  // namespace marvek::ipc::host
