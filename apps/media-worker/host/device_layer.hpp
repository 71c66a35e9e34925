#pragma once

// The small device layer the worker reaches sound through: a connection to one backend, its
// devices and the naming of the next stream. The PipeWire, PulseAudio and ALSA clients
// implement it; tests give a fake one for cases no real server produces.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "media-worker/reference/feed.hpp"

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

enum class SampleFormat : std::uint8_t { I16, I32, U16, F32, U8, I24, F64 };
// The lower-case name used in texts: "i16", "u8", "f64", ...
std::string_view format_name(SampleFormat format);

struct BufferRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// A device's default configuration of one direction.
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t rate = 48'000;
  SampleFormat format = SampleFormat::F32;
  std::optional<BufferRange> buffer_range;  // none when the device states none
};

// Rerouted, RealtimeRefused and Xrun are benign: the stream goes on.
enum class StreamErrorKind : std::uint8_t { Rerouted, RealtimeRefused, Xrun, Other };

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string text;
};

// One buffer of interleaved samples in the stream's format, with the callback's instants on the
// stream's clock. Called on the layer's audio thread.
using InputData = std::function<void(const void* samples, std::size_t count,
                                     reference::CallbackInstants instants)>;
// One output buffer of `count` interleaved samples in the stream's format to fill, with the
// callback instant and the instant its first frame will be played, on the stream's clock.
struct OutputInstants {
  reference::StreamInstant callback;
  reference::StreamInstant playback;
};
using OutputData = std::function<void(void* samples, std::size_t count, OutputInstants instants)>;
using ErrorCallback = std::function<void(StreamError error)>;
// A device the server added: its direction and the backend's own name. Called on the layer's
// thread.
using DeviceAdded = std::function<void(Direction direction, const std::string& name)>;

// A built stream; dropping it stops and closes it.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Result<void, DeviceLayerError> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual AudioBackend backend() const = 0;
  // The backend's own name (node, sink or source name; the PCM name); none when unreadable.
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> description() const = 0;
  virtual Result<StreamConfig, DeviceLayerError> default_config(Direction direction) const = 0;
  // Given out as the server's default (`default_device`) by a backend whose streams stay where
  // they were opened: opened again, it is the server's default of that time, not this device.
  virtual bool follows_default() const { return false; }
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
  // `buffer_frames` none asks for the device's default buffer size.
  virtual Result<std::unique_ptr<Stream>, DeviceLayerError> build_input_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      InputData data, ErrorCallback error) = 0;
  virtual Result<std::unique_ptr<Stream>, DeviceLayerError> build_output_stream(
      const Device& device, const StreamConfig& config, std::optional<std::uint32_t> buffer_frames,
      OutputData data, ErrorCallback error) = 0;
  // Calls `added` for every device the server adds after the listing (those added before this
  // call at once), until the connection goes; a later call replaces it. False when the backend
  // cannot tell, and `added` is never called.
  virtual bool watch_added_devices(DeviceAdded /*added*/) { return false; }
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  virtual Result<std::unique_ptr<AudioConnection>, DeviceLayerError> connect(
      AudioBackend backend) = 0;
};

}  // namespace marvek::media_worker::host
