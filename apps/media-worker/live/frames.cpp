/*
 * Connects the live loop to its byte streams: one function turns incoming frames into loop
 * messages, the other turns an event into an outgoing frame. The reader handles one frame at a
 * time, so the commands it queues keep their input order.
 */
#include "media-worker/live/frames.hpp"

#include "base/fd.hpp"
#include "media-worker/io/write_frame.hpp"

namespace marvek::media_worker::live {

namespace media = ipc::media;

void read_live_commands(int fd, LoopSender loop) {
  FdSource input(fd);
  for (;;) {
    auto frame = ipc::framing::read_frame_or_end(input, media::kLiveCommandLimit);
    if (!frame || !*frame) break;
    auto decoded = ipc::framing::decode_frame<media::MediaCommand>(**frame);
    if (!decoded) break;
    const auto* voice = std::get_if<media::command::Voice>(&decoded->message);
    if (voice && voice->opus_data.size() > media::kMaxVoiceOpus) continue;  // playback refuses it
    const bool droppable =
        voice || std::holds_alternative<media::command::PlaySound>(decoded->message);
    // droppable must be settled before this move, because voice points into the message being
    // moved from.
    LoopMessage message(std::in_place_type<loop_message::Command>, std::move(decoded->message));
    if (droppable) {
      // A full channel loses this message and reading goes on; only a closed one ends the thread.
      if (loop.try_send(std::move(message)) == channel::TrySend::Closed) return;
    } else if (!loop.send(std::move(message))) {
      return;
    }
  }
  (void)loop.send(loop_message::InputClosed{});
}

Result<void, ipc::WorkerFrameError> write_event(int fd, const media::MediaEvent& event) {
  const Bytes frame = MARVEK_TRY(ipc::framing::encode_frame(0, event, media::kLiveEventLimit));
  return io::write_frame(fd, frame);
}

}  // namespace marvek::media_worker::live
