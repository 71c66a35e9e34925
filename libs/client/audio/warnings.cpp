/*
 * Turns one audio health reading into warning texts, testing the three conditions independently,
 * so a reading yields between zero and three entries. Nothing is kept between calls: a warning
 * disappears with the first reading that no longer causes it.
 */
#include "client/audio/warnings.hpp"

#include <fmt/format.h>

namespace marvek::client::audio {

std::vector<Warning> microphone_warnings(const AudioHealth& health) {
  std::vector<Warning> out;
  if (health.clipping) {
    out.push_back({"Microphone is clipping",
                   "Your microphone reaches its maximum level before Marvek receives it, which "
                   "distorts your voice. Lower the microphone's input level in the system sound "
                   "settings."});
  }
  if (health.echo) {
    out.push_back({"Echo detected",
                   "Some of what you hear keeps reaching your microphone. While others talk, "
                   "Marvek now needs clearer speech before it transmits. Headphones avoid echo "
                   "entirely."});
  }
  // The limit itself still counts as normal: 40 gives no warning, 41 gives one that names 41 ms.
  if (health.playback_buffer_ms > kNormalPlaybackBufferMs) {
    out.push_back({"Playback stuttered",
                   fmt::format("Audio output ran dry, so Marvek now buffers {} ms of playback. It "
                               "returns to normal after a minute without stutters.",
                               health.playback_buffer_ms)});
  }
  return out;
}

}  // namespace marvek::client::audio
