/*
 * Picks the worker's role from its arguments and runs that role until its input ends or a fault
 * stops it. In the content role a frame is read, decoded, answered by answer() and written before
 * the next is read, so replies keep the order of the requests, and one HighlightCell serves the
 * whole run. Handler errors travel inside replies; faults in reading, decoding, encoding or
 * writing return a RunError, which report_exit() turns into status 1.
 */
#include "content-worker/main/run.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/fd.hpp"
#include "content-worker/main/handlers.hpp"
#include "content-worker/preview/fetch.hpp"

namespace marvek::content_worker::main {

namespace records = ipc::records;
namespace framing = ipc::framing;

std::string RunError::message() const {
  switch (kind_) {
    case Kind::Role:
      return "invalid worker role";
    case Kind::Frame:
      return frame_error().message();
  }
  return {};
}

std::string RunError::debug() const {
  switch (kind_) {
    case Kind::Role:
      return "Role(\"invalid worker role\")";
    case Kind::Frame:
      return fmt::format("Frame({})", frame_error().debug());
  }
  return {};
}

Result<Role, RunError> choose_role(std::span<const char* const> args) {
  if (args.empty()) return Role::Content;
  if (args.size() == 1 && std::string_view(args[0]) == "--preview-fetch") {
    return Role::PreviewParser;
  }
  return fail(RunError::invalid_role());
}

Result<void, RunError> serve_content(int in_fd, int out_fd) {
  FdSource input(in_fd);
  content::markdown::HighlightCell highlighting;
  for (;;) {
    auto payload = framing::read_frame_or_end(input, limits::kRequestFrame);
    if (!payload) return fail(RunError::frame(std::move(payload).error()));
    // No error and no payload means that the input ended between frames, the one successful way
    // out of this loop.
    if (!*payload) return {};
    auto request = framing::decode_frame<records::ContentRequest>(**payload);
    if (!request) return fail(RunError::frame(std::move(request).error()));
    // Frees the frame's bytes before the handler runs. The message is used afterwards, so it must
    // own its data.
    payload->reset();
    const records::ContentReply reply = answer(highlighting, request->message);
    auto frame = framing::encode_frame(request->request_id, reply, limits::kReplyFrame);
    if (!frame) return fail(RunError::frame(std::move(frame).error()));
    if (auto written = write_all(out_fd, *frame); !written) {
      return fail(RunError::frame(ipc::WorkerFrameError::io(std::move(written).error())));
    }
  }
}

Result<void, RunError> run(std::span<const char* const> argv, int in_fd, int out_fd) {
  // subspan(1) needs at least one element, so an empty argv is passed on unchanged.
  const auto args = argv.empty() ? argv : argv.subspan(1);
  const Role role = MARVEK_TRY(choose_role(args));
  if (role == Role::PreviewParser) return preview_fetch::serve_preview(in_fd, out_fd);
  return serve_content(in_fd, out_fd);
}

int report_exit(const Result<void, RunError>& result, int err_fd) {
  if (result) return 0;
  const std::string line = fmt::format("Error: {}\n", result.error().debug());
  (void)write_all(err_fd, as_bytes(line));
  return 1;
}

}  // namespace marvek::content_worker::main
