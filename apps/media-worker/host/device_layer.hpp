#pragma once

// The small device layer the worker reaches sound through: a connection to one backend, its
// devices and the naming of the next stream. The PipeWire, PulseAudio and ALSA clients
// implement it; tests give a fake one for cases no real server produces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace marvek::media_worker::host {

// The order of the values is the default order of preference.
enum class AudioBackend : std::uint8_t { PipeWire = 0, PulseAudio = 1, Alsa = 2 };

// "PipeWire", "PulseAudio", "Alsa": the name in texts.
std::string_view display_name(AudioBackend backend);
// "pipewire", "pulseaudio", "alsa": the device identifiers' prefix.
std::string_view id_prefix(AudioBackend backend);

// Announced to PipeWire and PulseAudio; ALSA gets no identity.
inline constexpr std::string_view kApplicationName = "Marvek";
inline constexpr std::string_view kApplicationId = "org.marvek.Marvek";
static_assert(kApplicationId.size() == 17);

class DeviceLayerError {
 public:
  enum class Kind : std::uint8_t { Unavailable, Backend };

  // No server to connect to, or the backend is not there at all.
  static DeviceLayerError unavailable(std::string detail) {
    return DeviceLayerError(Kind::Unavailable, std::move(detail));
  }
  // The backend answered with an error.
  static DeviceLayerError backend(std::string detail) {
    return DeviceLayerError(Kind::Backend, std::move(detail));
  }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;

 private:
  DeviceLayerError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

enum class Direction : std::uint8_t { Input, Output };

class Device {
 public:
  virtual ~Device() = default;
  virtual AudioBackend backend() const = 0;
  // The backend's own name (node, sink or source name; the PCM name); none when unreadable.
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> description() const = 0;
};

class AudioConnection {
 public:
  virtual ~AudioConnection() = default;
  virtual AudioBackend backend() const = 0;
  // Every device of one direction the server offers, in its order.
  virtual std::vector<std::unique_ptr<Device>> devices(Direction direction) = 0;
  virtual std::unique_ptr<Device> default_device(Direction direction) = 0;
  // The name (and kind code) the sound server shows for the next stream built.
  virtual void name_next_stream(std::string name, std::uint8_t kind_code) = 0;
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  virtual Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(
      AudioBackend backend) = 0;
};

}  // namespace marvek::media_worker::host
