/*
 * Picks the client for the requested backend and returns that client's connection or error
 * unchanged.
 */
#include "media-worker/host/system_layer.hpp"

#include "media-worker/host/alsa.hpp"
#include "media-worker/host/pipewire.hpp"
#include "media-worker/host/pulse.hpp"

namespace marvek::media_worker::host {

Result<std::unique_ptr<AudioConnection>, DeviceLayerError> SystemDeviceLayer::connect(
    AudioBackend backend) {
  switch (backend) {
    case AudioBackend::PipeWire:
      return connect_pipewire();
    case AudioBackend::PulseAudio:
      return connect_pulse();
    case AudioBackend::Alsa:
      break;
  }
  // Shared exit for Alsa and for a value outside the listed enumerators, so no path leaves without
  // a result.
  return connect_alsa();
}

}  // namespace marvek::media_worker::host
