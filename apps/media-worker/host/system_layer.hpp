#pragma once

// The device layer of the running system: each backend through its own client.

#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::host {

class SystemDeviceLayer final : public DeviceLayer {
 public:
  Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(AudioBackend backend) override;
};

}  // namespace marvek::media_worker::host
