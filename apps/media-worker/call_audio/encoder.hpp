#pragma once

// The "share-encoder" thread: 20 ms stereo blocks from the capture ring to Opus packets on the
// event queue, stamped with their 48 kHz position.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "ipc/media/call_audio.hpp"
#include "media-worker/call_audio/frames.hpp"
#include "media-worker/channel/bounded.hpp"
#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::call_audio {

inline constexpr std::size_t kShareRingSamples = 96'000;  // one second of 48 kHz stereo
inline constexpr std::size_t kShareBlockSamples = 1'920;  // 960 stereo frames, 20 ms
inline constexpr std::uint64_t kShareFrame = 960;
inline constexpr std::size_t kSharePacketBytes = 1'000;

// The encoder's clock: the monotonic time and its polling sleep, injectable for tests.
class EncoderClock {
 public:
  virtual ~EncoderClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};
// The steady clock and a sleep that resumes after signals.
EncoderClock& system_encoder_clock();

struct EncoderInputs {
  channel::Sender<ipc::media::CallAudioEvent> events;
  channel::Sender<InboxMessage> inbox;
  reference::RingConsumer<float> samples;
  std::shared_ptr<std::atomic<bool>> running;
  std::uint64_t generation = 0;
};

// Runs until the running flag is cleared; an encoder failure ends the share with a
// `CaptureEnded` carrying the codec's error text.
void run_encoder(EncoderInputs inputs, EncoderClock& clock = system_encoder_clock());

}  // namespace marvek::media_worker::call_audio
