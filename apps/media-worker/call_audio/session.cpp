#include "media-worker/call_audio/session.hpp"

#include <pthread.h>

#include <thread>

#include "media-worker/call_audio/frames.hpp"

namespace marvek::media_worker::call_audio {

namespace {

void name_thread(std::thread& thread, const char* name) {
  (void)pthread_setname_np(thread.native_handle(), name);
}

// The session's place. Until the call-audio session exists nothing is shared or played: it takes
// the commands in order and ends with them.
void serve(channel::Receiver<InboxMessage>& inbox,
           channel::Sender<ipc::media::CallAudioEvent>& /*events*/) {
  while (auto message = inbox.receive()) {
    if (std::holds_alternative<inbox::InputClosed>(*message)) return;
  }
}

}  // namespace

Result<void, MediaWorkerError> run_call_audio(int in_fd, int out_fd) {
  auto [inbox_sender, inbox] = channel::bounded<InboxMessage>(kInboxCapacity);
  auto [event_sender, events] = channel::bounded<ipc::media::CallAudioEvent>(kEventCapacity);
  std::thread requests(read_commands, in_fd, std::move(inbox_sender));
  name_thread(requests, "requests");
  requests.detach();
  std::thread writer(write_events, out_fd, std::move(events));
  name_thread(writer, "events");
  {
    auto sender = std::move(event_sender);
    serve(inbox, sender);
  }  // the last event sender goes: the writer ends after what is queued
  writer.join();
  return {};
}

}  // namespace marvek::media_worker::call_audio
