#pragma once

// The call-audio session's view of the mixer: one remote stream per `MixerStream`, each a mixer
// of its own holding that single stream, so decoding, queueing and concealment are the live
// loop's.

#include <cstdint>
#include <span>

#include "media-worker/mixer/mixer.hpp"

namespace marvek::media_worker::mixer {

struct ReceivedPacket {
  std::span<const std::uint8_t> opus_data;
  std::uint64_t frame_index = 0;  // in 10 ms frames
  std::uint64_t sequence = 0;     // not used by the mixer
  float gain = 1.0F;
  bool is_end = false;
};

class MixerStream {
 public:
  explicit MixerStream(std::uint64_t first_frame_index, MixerClock& clock = system_clock())
      : last_frame_index(first_frame_index), mixer_(clock) {}

  // The frame index of the latest packet; the session keeps it.
  std::uint64_t last_frame_index = 0;

  // Empties the pending packets (a jump of more than a second).
  void clear_pending() noexcept { mixer_.drop_queued(kKey); }
  std::size_t pending() const noexcept {
    const auto* stream = mixer_.stream(kKey);
    return stream == nullptr ? 0 : stream->queue.size();
  }

 private:
  friend void push_packet(MixerStream&, const ReceivedPacket&, Instant);
  friend void prune_stream(MixerStream&, Instant);
  friend void mix_block(MixerStream&, std::span<playback::StereoFrame, kBlockFrames>) noexcept;

  static constexpr Mixer::Key kKey{0, 0};
  Mixer mixer_;
};

// Queues one packet; never fails towards the caller (a decoder that cannot be made drops it).
void push_packet(MixerStream& stream, const ReceivedPacket& packet, Instant now);
// Forgets the stream's state once it has been idle and silent for 5 s.
void prune_stream(MixerStream& stream, Instant now);
// Adds the stream's next 480 frames into `block`, each times its gain.
void mix_block(MixerStream& stream, std::span<playback::StereoFrame, kBlockFrames> block) noexcept;

}  // namespace marvek::media_worker::mixer
