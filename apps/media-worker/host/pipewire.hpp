#pragma once

// The PipeWire client of the device layer: one connection of its own thread loop to the
// session's PipeWire server, announced as "Marvek", with the audio sinks and sources and the
// default devices as the server listed them at connect time. Beside the nodes it offers three
// pseudo-nodes that follow the current defaults: "input_default", "output_default" and
// "sink_default" (an input that records what the default sink plays).

#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::host {

// Unavailable when no server answers on the session's socket.
Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_pipewire();

// The library's process-wide set-up, done on the first call only; every PipeWire user of the
// worker calls it before its first loop.
void init_pipewire_once();

// Whether a buffer chunk (offset, size) lies inside a buffer of `max_size` bytes; summed in 64
// bits, so a sum that wraps in 32 bits cannot pass.
bool chunk_inside(std::uint32_t offset, std::uint32_t size, std::uint32_t max_size);

}  // namespace marvek::media_worker::host
