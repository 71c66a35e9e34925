/*
 * Passes calls on to the stream's own Mixer under one fixed key, so the queue and decoder state
 * live there.
 */
#include "media-worker/mixer/mixer_stream.hpp"

namespace marvek::media_worker::mixer {

// The braces fill VoicePacket by position, so its field order matters here.
void push_packet(MixerStream& stream, const ReceivedPacket& packet, Instant now) {
  (void)stream.mixer_.receive({MixerStream::kKey.first, MixerStream::kKey.second,
                               packet.frame_index, packet.opus_data, packet.is_end, packet.gain},
                              now);
}

void prune_stream(MixerStream& stream, Instant now) { stream.mixer_.remove_idle(now); }

void mix_block(MixerStream& stream, std::span<playback::StereoFrame, kBlockFrames> block) noexcept {
  stream.mixer_.mix(block);
}

}  // namespace marvek::media_worker::mixer
