#pragma once

// What reaches the live session loop through its one channel: the desktop's commands from the
// command reader, and the notices of the session's own threads. In memory only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ipc/media/live.hpp"
#include "media-worker/channel/bounded.hpp"

namespace marvek::media_worker::restart {
struct RestartOutcome;
// Frees an outcome where its type is complete, so that every holder of a message need not see it.
struct RestartOutcomeDeleter {
  void operator()(RestartOutcome* outcome) const noexcept;
};
using RestartOutcomeBox = std::unique_ptr<RestartOutcome, RestartOutcomeDeleter>;
}  // namespace marvek::media_worker::restart

namespace marvek::media_worker::live {

inline constexpr std::size_t kLoopCapacity = 256;

namespace loop_message {
struct Command {
  ipc::media::MediaCommand command;
};
// An audio stream failed; `text` is the stream's label, ": " and the error.
struct StreamFailed {
  bool stale_check = false;  // ignore it unless `stream_generation` is the current microphone's
  std::uint64_t stream_generation = 0;
  std::string text;
};
// A replaced microphone stream is closed: the close job that carried `token` is done.
struct MicrophoneClosed {
  std::uint64_t token = 0;
};
// The reopen thread's result: the new microphone stream or why there is none, with its job.
struct RestartDone {
  restart::RestartOutcomeBox outcome;
};
// No further command will come from standard input.
struct InputClosed {};
// A chosen device that the audio start of attempt `generation` found missing, and stood in
// for, is there again.
struct ChosenDeviceBack {
  std::uint64_t generation = 0;
};
}  // namespace loop_message

using LoopMessage = std::variant<loop_message::Command, loop_message::StreamFailed,
                                 loop_message::MicrophoneClosed, loop_message::InputClosed,
                                 loop_message::RestartDone, loop_message::ChosenDeviceBack>;

using LoopSender = channel::Sender<LoopMessage>;
using LoopReceiver = channel::Receiver<LoopMessage>;

}  // namespace marvek::media_worker::live
