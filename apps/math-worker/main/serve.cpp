/*
 * Runs the worker as a strictly sequential loop: read a frame, decode it, render the formula,
 * write one reply with the same request id. A formula that cannot be rendered is answered with an
 * error reply and the loop goes on; frame errors, failed writes and a stopped engine end it.
 */
#include "math-worker/main/serve.hpp"

#include <unistd.h>

#include <cstdio>

#include "base/fd.hpp"
#include "ipc/base64.hpp"
#include "ipc/math/math_protocol.hpp"

namespace marvek::math_worker::main {
namespace {

using ipc::framing::WorkerFrameError;
using ipc::math::MathReply;
using ipc::math::MathRequest;
namespace reply = ipc::math::reply;

ServeError frame_error(const WorkerFrameError& e) { return ServeError{e.debug()}; }

}  // namespace

Result<void, ServeError> serve(math::render::FormulaWorld& world, int in, int out) {
  FdSource source(in);
  for (;;) {
    auto payload = ipc::framing::read_frame_or_end(source, ipc::framing::limits::kMath);
    if (!payload) return fail(frame_error(payload.error()));
    // The outer result carries read errors; an empty optional inside it means the input ended
    // between frames, which is success.
    if (!*payload) return {};
    auto request = ipc::framing::decode_frame<MathRequest>(**payload);
    if (!request) return fail(frame_error(request.error()));
    // Frees the raw frame before the render, so the decoded request must not refer to its bytes.
    payload->reset();

    const MathRequest& r = request->message;
    auto rendered = math::render::render_formula(world, r.latex, r.display, r.size);
    MathReply message;
    if (rendered) {
      reply::Ok ok;
      ok.width = rendered->width;
      ok.height = rendered->height;
      ok.baseline = rendered->baseline;
      ok.alpha = ipc::base64::encode(rendered->alpha);
      message = std::move(ok);
    } else if (rendered.error().kind() == math::render::RenderError::Kind::EngineStopped) {
      // No reply is sent here: without the engine no later request could be rendered either.
      return fail(ServeError{"Engine(\"" + rendered.error().text() + "\")"});
    } else {
      message = reply::Err{rendered.error().message()};
    }
    auto frame =
        ipc::framing::encode_frame(request->request_id, message, ipc::framing::limits::kMath);
    if (!frame) return fail(frame_error(frame.error()));
    if (auto w = write_all(out, *frame); !w) {
      return fail(frame_error(WorkerFrameError::io(std::move(w).error())));
    }
  }
}

int run(const math::render::EngineLocation& location) {
  auto world = math::render::FormulaWorld::create(location);
  if (!world) {
    // Standard output carries reply frames, so messages must go to standard error.
    std::fprintf(stderr, "Error: Engine(\"%s\")\n", world.error().what.c_str());
    return 1;
  }
  auto served = serve(*world, STDIN_FILENO, STDOUT_FILENO);
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().line.c_str());
    return 1;
  }
  return 0;
}

}  // namespace marvek::math_worker::main
