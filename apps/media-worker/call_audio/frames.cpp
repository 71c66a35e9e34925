/*
 * Moves messages between file descriptors and channels: read_commands turns frames into inbox
 * commands, write_events turns events into frames, and send_capture_ended puts the end of a share
 * into that same inbox. The loops keep no shared state; a closed channel tells each that its other
 * side is gone.
 */
#include "media-worker/call_audio/frames.hpp"

#include <chrono>
#include <thread>

#include "base/fd.hpp"
#include "media-worker/io/write_frame.hpp"

namespace marvek::media_worker::call_audio {

namespace media = ipc::media;

void read_commands(int fd, channel::Sender<InboxMessage> inbox) {
  FdSource input(fd);
  for (;;) {
    auto frame = ipc::framing::read_frame_or_end(input, media::kCallAudioLimit);
    if (!frame || !*frame) break;
    auto decoded = ipc::framing::decode_frame<media::CallAudioCommand>(**frame);
    if (!decoded || !media::accepted(decoded->message)) break;
    // A failed send means the receiver is gone, so InputClosed is skipped as well.
    if (!inbox.send(inbox::Command{decoded->request_id, std::move(decoded->message)})) return;
  }
  (void)inbox.send(inbox::InputClosed{});
}

void send_capture_ended(channel::Sender<InboxMessage>& inbox, inbox::CaptureEnded notice,
                        const std::function<bool()>& stopping) {
  for (;;) {
    // The notice is passed by copy, so it is still whole for the next attempt after Full.
    switch (inbox.try_send(notice)) {
      case channel::TrySend::Sent:
      case channel::TrySend::Closed:
        return;
      case channel::TrySend::Full:
        break;
    }
    // Asked only after a Full result: with room in the inbox the notice goes in even while
    // stopping.
    if (stopping()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void write_events(int fd, channel::Receiver<media::CallAudioEvent> events) {
  while (auto event = events.receive()) {
    auto frame = ipc::framing::encode_frame(0, *event, media::kCallAudioLimit);
    if (!frame || !io::write_frame(fd, *frame)) return;
  }
}

}  // namespace marvek::media_worker::call_audio
