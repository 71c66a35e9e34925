#pragma once

// The call-audio mode's two threads: "requests" reads commands into the session's inbox,
// "events" writes the session's events. Both work on 8,192-byte frames.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "ipc/media/call_audio.hpp"
#include "media-worker/channel/bounded.hpp"

namespace marvek::media_worker::call_audio {

inline constexpr std::size_t kInboxCapacity = 64;
inline constexpr std::size_t kEventCapacity = 32;

namespace inbox {
// A command that kept to its limits, with the request id it came with.
struct Command {
  std::uint64_t request_id = 0;
  ipc::media::CallAudioCommand command;
};
// No further command will come from standard input.
struct InputClosed {};
// A running share ended by itself (its capture or encoder thread), with the user-facing reason.
struct CaptureEnded {
  std::string reason;
  std::uint64_t generation = 0;
};
}  // namespace inbox

using InboxMessage = std::variant<inbox::Command, inbox::InputClosed, inbox::CaptureEnded>;

// The "requests" body: each accepted command goes to the inbox, waiting for room. The end of
// input, a bad frame and a command outside its limits end the input alike: InputClosed is sent
// and the reader returns. It returns at once when the inbox is gone.
void read_commands(int fd, channel::Sender<InboxMessage> inbox);

// Sends a share's `CaptureEnded`, waiting for room in the inbox, unless `stopping` says the
// session has begun to stop that share: the session then waits for the thread, not for the
// notice, and would drop it as stale, so waiting on could never end.
void send_capture_ended(channel::Sender<InboxMessage>& inbox, inbox::CaptureEnded notice,
                        const std::function<bool()>& stopping);

// The "events" body: each event as one frame with request id 0, until every sender is gone or
// a write fails (the receiver is dropped then, so later sends fail).
void write_events(int fd, channel::Receiver<ipc::media::CallAudioEvent> events);

}  // namespace marvek::media_worker::call_audio
