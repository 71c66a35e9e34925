// A stand-in for the math worker, for the math session's process tests. It reads request frames
// as the real worker does and answers by the request's LaTeX text:
//   count       Ok, 1 pixel high, as many pixels wide as this process has answered requests
//   wide        Ok 4,097 × 1          tall      Ok 1 × 1,025
//   pixels      Ok 4,096 × 513        baseline  Ok 2 × 2 with baseline 3
//   edge        Ok 4,096 × 512 with baseline 512 (the largest image)
//   short       Ok 2 × 2 with the coverage of one pixel only
//   err:TEXT    Err with TEXT
//   wrong-id    Ok 1 × 1 under the next request id
//   silent      no answer; the next frame is read after 10 s
//   exit        status 1 without an answer
//   linger      Ok 1 × 1; afterwards the end of input is ignored for 30 s
// Anything else: Ok 1 × 1.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/fd.hpp"
#include "ipc/base64.hpp"
#include "ipc/framing.hpp"
#include "ipc/math/math_protocol.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
using ipc::math::MathReply;
using ipc::math::MathRequest;
namespace reply = ipc::math::reply;

void send(std::uint64_t id, const MathReply& r) {
  auto frame = ipc::framing::encode_frame(id, r, ipc::framing::limits::kMath);
  if (!frame || !write_all(STDOUT_FILENO, *frame)) _exit(3);
}

reply::Ok image(std::uint32_t w, std::uint32_t h, std::uint32_t baseline) {
  return reply::Ok{w, h, baseline, ipc::base64::encode(Bytes(std::size_t{w} * h, 0xFF))};
}

}  // namespace

int main() {
  if (!sandbox::reopen_standard_descriptors()) return 1;
  FdSource in(STDIN_FILENO);
  std::uint32_t answered = 0;
  bool linger = false;
  for (;;) {
    auto payload = ipc::framing::read_frame_or_end(in, ipc::framing::limits::kMath);
    if (!payload) return 1;
    if (!*payload) {
      if (linger) std::this_thread::sleep_for(std::chrono::seconds(30));
      return 0;
    }
    auto frame = ipc::framing::decode_frame<MathRequest>(**payload);
    if (!frame) return 1;
    const std::string& text = frame->message.latex;
    const std::uint64_t id = frame->request_id;
    if (text == "exit") return 1;
    if (text == "silent") {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      continue;
    }
    ++answered;
    if (text == "count") {
      send(id, image(answered, 1, 1));
    } else if (text == "wide") {
      send(id, image(4097, 1, 1));
    } else if (text == "tall") {
      send(id, image(1, 1025, 1));
    } else if (text == "pixels") {
      send(id, image(4096, 513, 1));
    } else if (text == "baseline") {
      send(id, image(2, 2, 3));
    } else if (text == "edge") {
      send(id, image(4096, 512, 512));
    } else if (text == "short") {
      send(id, reply::Ok{2, 2, 1, ipc::base64::encode(Bytes(1, 0xFF))});
    } else if (text.starts_with("err:")) {
      send(id, reply::Err{text.substr(4)});
    } else if (text == "wrong-id") {
      send(id + 1, image(1, 1, 1));
    } else {
      linger = linger || text == "linger";
      send(id, image(1, 1, 1));
    }
  }
}
