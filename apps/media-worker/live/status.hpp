#pragma once

// The status line the live voice mode shows after an audio start-up.

#include <string>

#include "media-worker/host/startup.hpp"

namespace marvek::media_worker::live {

// Muted first, then a missing microphone, then the system echo canceller or noise suppressor
// found upstream, then the worker's own canceller.
std::string status_text(const host::AudioStartup& startup, bool muted);

}  // namespace marvek::media_worker::live
