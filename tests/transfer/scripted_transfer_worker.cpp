// A transfer worker that behaves by a script, for the desktop session's end sequences. Started
// under the real transfer sandbox. With `--file /input` the first word of that file is the
// script; without a file the script is "echo". Scripts:
//   echo    answer every request with a Code event naming it ("offer <name>", "receive <code>",
//           "stop"), then "eof" at the end of the input, and exit
//   linger  as echo, but keep running (and keep the output open) after "eof"
//   exit    exit at once without reading
//   stall   never read the input and keep running

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "base/fd.hpp"
#include "ipc/transfer/transfer_protocol.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
namespace transfer = ipc::transfer;

bool say(std::string text) {
  auto frame = transfer::encode_event_frame(transfer::event::Code{std::move(text)});
  return frame && write_all(STDOUT_FILENO, ByteView(*frame));
}

std::string name_of(const transfer::TransferRequest& request) {
  if (const auto* offer = std::get_if<transfer::request::Offer>(&request)) {
    return "offer " + offer->name.substr(0, 32);
  }
  if (const auto* receive = std::get_if<transfer::request::Receive>(&request)) {
    return "receive " + receive->code;
  }
  return "stop";
}

[[noreturn]] void run_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  (void)sandbox::reopen_standard_descriptors();
  std::string script = "echo";
  if (argc == 3 && std::strcmp(argv[1], "--file") == 0) {
    std::ifstream in(argv[2]);
    in >> script;
  }
  if (script == "exit") return 0;
  if (script == "stall") run_forever();

  FdSource input(STDIN_FILENO);
  for (;;) {
    auto payload = ipc::framing::read_frame_or_end(input, transfer::kTransferFrameLimit);
    if (!payload) return 3;
    if (!*payload) break;
    auto frame = transfer::decode_request_frame(**payload);
    if (!frame || frame->request_id != transfer::kRequestId) return 4;
    if (!say(name_of(frame->message))) return 5;
  }
  if (!say("eof")) return 5;
  if (script == "linger") run_forever();
  return 0;
}
