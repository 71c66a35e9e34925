#pragma once

// The PulseAudio client of the device layer: one native-protocol connection on a threaded main
// loop of its own, announced as "Marvek", with the sinks and sources (sink monitors among them) and
// the default devices as the server listed them at connect time. A microphone opened on the
// default source ends when the server's default moves to another one, so that it is opened again
// there.

#include <memory>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::host {

// Unavailable when no server answers (PULSE_SERVER, else the session's socket); never starts
// a server.
Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect_pulse();

}  // namespace marvek::media_worker::host
