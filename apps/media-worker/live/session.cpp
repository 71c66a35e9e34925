#include "media-worker/live/session.hpp"

#include <thread>

#include "media-worker/codec/opus.hpp"
#include "media-worker/live/frames.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::live {

namespace media = ipc::media;

namespace {

// The session loop's place. Until the voice session exists it takes the commands in order and
// ends at Stop or when the commands end; audio starts, events and the rest come with it.
Result<void, MediaWorkerError> run_loop(LoopReceiver& messages, int /*out_fd*/,
                                        codec::OpusEncoder& /*encoder*/) {
  while (auto message = messages.receive()) {
    if (std::holds_alternative<loop_message::InputClosed>(*message)) break;
    const auto* command = std::get_if<loop_message::Command>(&*message);
    if (command && std::holds_alternative<media::command::Stop>(command->command)) break;
  }
  return {};
}

}  // namespace

Result<void, MediaWorkerError> run_live(int in_fd, int out_fd) {
  const auto timing =
      std::make_shared<const timing::AudioTiming>(timing::AudioTiming::from_environment());
  timing->stage("worker_start");
  auto [sender, receiver] = channel::bounded<LoopMessage>(kLoopCapacity);
  std::thread(read_live_commands, in_fd, std::move(sender)).detach();
  // From here on only this thread writes to out_fd.
  auto encoder = codec::OpusEncoder::create(codec::kVoiceEncoder);
  if (!encoder) return fail(MediaWorkerError::text(std::move(encoder).error()));
  return run_loop(receiver, out_fd, *encoder);
}

}  // namespace marvek::media_worker::live
