#pragma once

// Which backend the audio host tries, in which order, and the helpers shared by the streams
// built on a connection: device identifiers, display names, stream names, the PulseAudio probe.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::host {

// From MARVEK_AUDIO_BACKEND when set (else the hint): "pipewire", "pulse" or "pulseaudio",
// "alsa" name one backend, compared exactly; any other text, or none, gives all three.
std::vector<AudioBackend> backend_candidates(std::optional<std::string_view> variable,
                                             std::optional<std::string_view> hint);
// The same, reading the variable now.
std::vector<AudioBackend> backend_candidates(std::optional<std::string_view> hint);

// Connects each candidate in turn and runs `start_up` on it; the first success is returned.
// Every failure writes "audio host NAME unavailable: TEXT" to `err_fd`; when all fail, the
// error is their "NAME: TEXT" entries joined with "; " in the order tried.
template <class Startup>
using StartupFn = std::function<Result<Startup, std::string>(std::unique_ptr<AudioConnection>)>;

template <class Startup>
Result<Startup, std::string> connect_first(const std::vector<AudioBackend>& candidates,
                                           DeviceLayer& layer, const StartupFn<Startup>& start_up,
                                           const timing::AudioTiming& timing, int err_fd);

// Connects one backend; the device layer's error becomes its text.
Result<std::unique_ptr<AudioConnection>, std::string> connect_backend(DeviceLayer& layer,
                                                                      AudioBackend backend);

// PULSE_SERVER set and not empty, or $XDG_RUNTIME_DIR/pulse/native present. No connection.
bool pulse_server_reachable();

// The default PulseAudio source (input) or sink as (id, display name), when a server is
// reachable and has one.
std::optional<std::pair<std::string, std::string>> default_pulse_device(DeviceLayer& layer,
                                                                        Direction direction);

// "prefix:name"; none when the device's name cannot be read.
std::optional<std::string> device_id(const Device& device);
// The description, else the identifier, else "Unknown device".
std::string device_display_name(const Device& device);
// The backend's own name inside an identifier: all after the first ':', or the whole.
std::string_view backend_device_name(std::string_view id);

// Names the next stream: kind code 3 on PipeWire, 255 on PulseAudio, nothing on ALSA.
void set_stream_name(AudioConnection& connection, std::string name);

namespace detail {
void report_unavailable(int err_fd, AudioBackend backend, const std::string& error,
                        std::string& failures);
}

template <class Startup>
Result<Startup, std::string> connect_first(const std::vector<AudioBackend>& candidates,
                                           DeviceLayer& layer, const StartupFn<Startup>& start_up,
                                           const timing::AudioTiming& timing, int err_fd) {
  std::string failures;
  for (const auto backend : candidates) {
    timing.stage("host_connect_begin");
    auto connection = connect_backend(layer, backend);
    if (!connection) {
      detail::report_unavailable(err_fd, backend, connection.error(), failures);
      continue;
    }
    timing.stage("host_connected");
    auto started = start_up(std::move(*connection));
    if (started) return std::move(*started);
    detail::report_unavailable(err_fd, backend, started.error(), failures);
  }
  return tl::unexpected(std::move(failures));
}

}  // namespace marvek::media_worker::host
