#pragma once

// The content worker's program body: the role chosen from the command line and, in the content
// role, the request loop. Requests are read, carried out and answered one after another on one
// thread; only frame-level faults end the process.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::content_worker::main {

namespace limits {
// The Base64 text of 10 MiB (13,981,016 characters) plus 4,096 bytes.
inline constexpr std::size_t kRequestFrame = ipc::framing::limits::kContentPreviewRequest;
inline constexpr std::size_t kReplyFrame = 12'582'912;
}  // namespace limits

// What ends the process with status 1.
class RunError {
 public:
  enum class Kind : std::uint8_t { Role, Frame };

  static RunError invalid_role() { return RunError(Kind::Role, std::monostate{}); }
  static RunError frame(ipc::WorkerFrameError error) { return RunError(Kind::Frame, error); }

  Kind kind() const noexcept { return kind_; }
  const ipc::WorkerFrameError& frame_error() const {
    return std::get<ipc::WorkerFrameError>(payload_);
  }

  std::string message() const;
  std::string debug() const;

 private:
  RunError(Kind kind, std::variant<std::monostate, ipc::WorkerFrameError> payload)
      : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::variant<std::monostate, ipc::WorkerFrameError> payload_;
};

enum class Role : std::uint8_t { Content, PreviewParser };

// No argument: the content role; exactly "--preview-fetch": the preview parser role. `args`
// are the arguments after the program name.
Result<Role, RunError> choose_role(std::span<const char* const> args);

// Answers every request frame read from `in_fd` on `out_fd`, in order, until the input ends.
Result<void, RunError> serve_content(int in_fd, int out_fd);

// The whole program on the given descriptors; `argv` includes the program name.
Result<void, RunError> run(std::span<const char* const> argv, int in_fd, int out_fd);

// The exit status of a run's result; an error first writes "Error: ", its description and a
// line feed to `err_fd`.
int report_exit(const Result<void, RunError>& result, int err_fd);

}  // namespace marvek::content_worker::main
