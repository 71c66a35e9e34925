#pragma once

// The ALSA client of the device layer (alsa-lib): the PCMs its configuration names, each
// stream on a thread of its own that reads or writes one period at a time.

#include <memory>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::host {

// Unavailable when alsa-lib names no PCM at all.
Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_alsa();

}  // namespace marvek::media_worker::host
