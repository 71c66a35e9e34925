#include "media-worker/live/session.hpp"

#include <unistd.h>

#include <thread>

#include "base/clock.hpp"
#include "media-worker/codec/opus.hpp"
#include "media-worker/live/frames.hpp"
#include "media-worker/live/loop.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::live {

Result<void, MediaWorkerError> run_live(int in_fd, int out_fd) {
  const auto timing =
      std::make_shared<const timing::AudioTiming>(timing::AudioTiming::from_environment());
  timing->stage("worker_start");
  auto [sender, receiver] = channel::bounded<LoopMessage>(kLoopCapacity);
  std::thread(read_live_commands, in_fd, sender).detach();
  // From here on only this thread writes to out_fd.
  auto encoder = codec::OpusEncoder::create(codec::kVoiceEncoder);
  if (!encoder) return fail(MediaWorkerError::text(std::move(encoder).error()));
  LiveLoop loop(
      std::move(sender),
      [out_fd](const ipc::media::MediaEvent& event) { return write_event(out_fd, event); },
      system_devices(timing), opus_frame_encoder(std::move(*encoder)), timing,
      [] { return clock::steady_now(); }, 2);
  auto end = run_loop(loop, receiver);
  if (!end) return fail(std::move(end).error());
  // Events go out unbuffered, one write per part, so nothing is left to flush. A running
  // session is left as it is: closing its streams could hang on a stuck audio server.
  if (*end == LoopEnd::ExitNow) ::_exit(0);
  return {};
}

}  // namespace marvek::media_worker::live
