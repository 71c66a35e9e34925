#pragma once

// The one error of the media worker's modes: a fixed text (the modes' own failures, the audio
// host's and the codec's messages) or a frame error of the worker codec.

#include <string>
#include <string_view>

#include "ipc/framing.hpp"

namespace marvek::media_worker {

class MediaWorkerError {
 public:
  enum class Kind : std::uint8_t { Text, Frame };

  static MediaWorkerError text(std::string message) {
    MediaWorkerError e(Kind::Text);
    e.text_ = std::move(message);
    return e;
  }
  static MediaWorkerError frame(ipc::WorkerFrameError error) {
    MediaWorkerError e(Kind::Frame);
    e.frame_ = std::move(error);
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  const ipc::WorkerFrameError& frame_error() const { return *frame_; }

  std::string message() const;
  // A text in its quoted form; a frame error in its structured form, e.g. "Version(3)".
  std::string debug() const;

 private:
  explicit MediaWorkerError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::optional<ipc::WorkerFrameError> frame_;
};

// The text between double quotes with quotes, backslashes and control characters escaped
// (\", \\, \n, \r, \t, \0, else \u{hex}).
std::string debug_quoted(std::string_view text);

// The line a failed mode leaves on standard error: "Error: " and the error's debug form.
std::string failure_report(const MediaWorkerError& error);

}  // namespace marvek::media_worker
