/*
 * Picks the status line through early returns, so the first condition that matches hides all the
 * later ones.
 */
#include "media-worker/live/status.hpp"

#include <fmt/format.h>

namespace marvek::media_worker::live {

namespace media = ipc::media;

std::string status_text(const host::AudioStartup& startup, bool muted) {
  if (muted) return "Audio ready · microphone muted";
  if (!startup.microphone) return "Playback ready; microphone unavailable";
  // `get_if` gives null unless `Upstream` is held, so the name is read only when it exists.
  if (const auto* system = std::get_if<media::echo_state::Upstream>(&startup.echo_cancellation)) {
    return fmt::format("Audio ready · system echo cancellation ({})", system->name);
  }
  if (startup.graph.noise_suppressor) {
    return fmt::format("Audio ready · system noise suppression ({})",
                       *startup.graph.noise_suppressor);
  }
  if (std::holds_alternative<media::echo_state::Own>(startup.echo_cancellation)) {
    return "Audio ready · echo cancellation on";
  }
  // Reached with a microphone but neither a noise suppressor nor an own or upstream canceller.
  return "Audio ready";
}

}  // namespace marvek::media_worker::live
