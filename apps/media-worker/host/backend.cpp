/*
 * Turns a backend choice into an ordered list of candidates, opens connections through a
 * DeviceLayer, and maps devices to the identifiers and names shown for them. Failures come back as
 * text or as an empty optional, so callers deal with no DeviceLayerError. The identifier helpers
 * depend on each other: device_id joins prefix and name with a colon, and backend_device_name
 * splits at the first one. default_pulse_device chains most of these steps, from probe to
 * connection to device to name pair.
 */
#include "media-worker/host/backend.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/bytes.hpp"
#include "base/fd.hpp"
#include "base/utf8.hpp"

namespace marvek::media_worker::host {

std::string_view display_name(AudioBackend backend) {
  switch (backend) {
    case AudioBackend::PipeWire:
      return "PipeWire";
    case AudioBackend::PulseAudio:
      return "PulseAudio";
    case AudioBackend::Alsa:
      return "Alsa";
  }
  // Reached only by a value outside the enumerators; with no default label, the compiler can still
  // warn about an enumerator left unhandled.
  return "Alsa";
}

// No prefix may contain a colon, since backend_device_name cuts at the first one.
std::string_view id_prefix(AudioBackend backend) {
  switch (backend) {
    case AudioBackend::PipeWire:
      return "pipewire";
    case AudioBackend::PulseAudio:
      return "pulseaudio";
    case AudioBackend::Alsa:
      return "alsa";
  }
  return "alsa";
}

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::F64:
      return "f64";
  }
  return "f64";
}

std::string DeviceLayerError::message() const {
  switch (kind_) {
    case Kind::Unavailable:
      return "no audio server: " + detail_;
    case Kind::Backend:
      return detail_;
  }
  return detail_;
}

std::string DeviceLayerError::debug() const {
  // The {:?} format quotes and escapes the detail, giving for example Unavailable("socket
  // missing").
  return fmt::format("{}({:?})", kind_ == Kind::Unavailable ? "Unavailable" : "Backend", detail_);
}

std::vector<AudioBackend> backend_candidates(std::optional<std::string_view> variable,
                                             std::optional<std::string_view> hint) {
  // A value that is not text counts as unset, so the hint still decides.
  if (variable && !is_valid_utf8(*variable)) variable.reset();
  // An empty string still counts as set, so "" with the hint "alsa" matches no name below and
  // yields all three. An empty optional equals none of the literals and ends there too.
  const auto choice = variable ? variable : hint;
  if (choice == "pipewire") return {AudioBackend::PipeWire};
  if (choice == "pulse" || choice == "pulseaudio") return {AudioBackend::PulseAudio};
  if (choice == "alsa") return {AudioBackend::Alsa};
  return {AudioBackend::PipeWire, AudioBackend::PulseAudio, AudioBackend::Alsa};
}

std::vector<AudioBackend> backend_candidates(std::optional<std::string_view> hint) {
  const char* value = std::getenv("MARVEK_AUDIO_BACKEND");
  // The view points into the environment itself, so it is used only within this call and not kept.
  return backend_candidates(value ? std::optional<std::string_view>(value) : std::nullopt, hint);
}

Result<std::unique_ptr<AudioConnection>, std::string> connect_backend(DeviceLayer& layer,
                                                                      AudioBackend backend) {
  auto connection = layer.connect(backend);
  if (!connection) return tl::unexpected(connection.error().message());
  return std::move(*connection);
}

namespace detail {
// A failed write is ignored, so a closed err_fd costs the line but not the entry in `failures`,
// which the caller still returns.
void report_unavailable(int err_fd, AudioBackend backend, const std::string& error,
                        std::string& failures) {
  (void)write_all(err_fd, as_bytes(fmt::format("audio host {} unavailable: {}\n",
                                               display_name(backend), error)));
  if (!failures.empty()) failures += "; ";
  failures += fmt::format("{}: {}", display_name(backend), error);
}
}  // namespace detail

bool pulse_server_reachable() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server != nullptr && *server != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return false;
  struct stat status {};
  // Only the presence of the path is checked, so a later connect can still fail;
  // default_pulse_device then returns none.
  return ::stat((std::string(runtime) + "/pulse/native").c_str(), &status) == 0;
}

std::optional<std::pair<std::string, std::string>> default_pulse_device(DeviceLayer& layer,
                                                                        Direction direction) {
  // Probing first means no connection is attempted when there is no sign of a server.
  if (!pulse_server_reachable()) return std::nullopt;
  auto connection = connect_backend(layer, AudioBackend::PulseAudio);
  if (!connection) return std::nullopt;
  const auto device = (*connection)->default_device(direction);
  if (!device) return std::nullopt;
  auto id = device_id(*device);
  if (!id) return std::nullopt;
  // Both strings are owned copies, because the device and then the connection are destroyed on
  // return.
  return std::pair{std::move(*id), device_display_name(*device)};
}

std::optional<std::string> device_id(const Device& device) {
  auto name = device.name();
  if (!name) return std::nullopt;
  return fmt::format("{}:{}", id_prefix(device.backend()), *name);
}

std::string device_display_name(const Device& device) {
  if (auto description = device.description()) return std::move(*description);
  if (auto id = device_id(device)) return std::move(*id);
  return "Unknown device";
}

std::string_view backend_device_name(std::string_view id) {
  const auto colon = id.find(':');
  // Later colons stay in the name: "pulseaudio:a:b" gives "a:b". The result views the caller's
  // text, which must outlive it.
  return colon == std::string_view::npos ? id : id.substr(colon + 1);
}

void set_stream_name(AudioConnection& connection, std::string name) {
  switch (connection.backend()) {
    case AudioBackend::PipeWire:
      connection.name_next_stream(std::move(name), 3);
      return;
    case AudioBackend::PulseAudio:
      connection.name_next_stream(std::move(name), 255);
      return;
    case AudioBackend::Alsa:
      return;
  }
}

}  // namespace marvek::media_worker::host
