#pragma once

// The audio start-up on a connected backend: the device lists for the desktop's pickers, the
// microphone and speakers chosen from the settings, the capture path's system filters, how echo
// is cancelled, the playback and the echo reference. Everything that runs stays in one
// `AudioStartup`, which the live voice mode keeps until the next restart.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/media/audio_settings.hpp"
#include "ipc/media/live.hpp"
#include "media-worker/capture/microphone.hpp"
#include "media-worker/graph/walk.hpp"
#include "media-worker/host/device_layer.hpp"
#include "media-worker/live/loop_message.hpp"
#include "media-worker/playback/stream.hpp"
#include "media-worker/reference/feed.hpp"
#include "media-worker/timing/audio_timing.hpp"

namespace marvek::media_worker::host {

// Capture stream first, playback second: ("Microphone", "Voice chat") or, in the settings
// audio check, ("Microphone test", "Audio test").
struct StreamNames {
  std::string_view capture;
  std::string_view playback;
};

// (device id, display name), as the Devices event carries it.
using DeviceEntry = ipc::media::AudioDevice;

// At most this many entries per direction reach the pickers.
inline constexpr std::size_t kMaxListedDevices = 128;

// On PipeWire, what the PulseAudio server of the same session lists: the names (after the
// prefix) of its sources, monitors left out, and of its sinks.
struct PulseNameLists {
  std::vector<std::string> sources;
  std::vector<std::string> sinks;
};

// Off (`None`), the worker's own canceller (`Own`), or a system canceller already in the
// capture path (`Upstream`, with its name): the event's own three states.
using EchoCancellation = ipc::media::EchoCancellationState;

struct AudioStartup {
  // Declared first so that it goes last: the streams below were built on it.
  std::unique_ptr<AudioConnection> connection;
  std::vector<std::unique_ptr<Device>> input_devices;  // every input of the connection
  std::unique_ptr<Device> input;                       // none without a microphone device
  std::unique_ptr<Device> output;
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
  std::optional<std::string> input_id;  // rewritten to the node that really feeds the capture
  std::optional<std::string> input_name;
  std::optional<std::string> output_id;
  graph::GraphInspection graph;
  EchoCancellation echo_cancellation;
  reference::InputFeed::Clock::time_point capture_start{};
  playback::LivePlayback playback;
  std::optional<capture::CaptureStream> microphone;  // none when it could not open or is muted
};

// What the start-up reaches besides its connection; tests replace the graph inspection.
struct StartupServices {
  DeviceLayer* layer = nullptr;  // the PulseAudio server beside PipeWire, the echo reference
  // (capture node name, whether to retry an incomplete graph, whether on PipeWire)
  std::function<graph::GraphInspection(std::string_view, bool, bool)> inspect;
  int err_fd = 2;
};

// The running system's: its device layer and the real graph inspection.
StartupServices system_services(DeviceLayer& layer);

// The entries of `devices` (all of one direction, in the layer's order) that the picker shows:
// on PipeWire only the names the PulseAudio server also lists when it could be asked, else no
// default pseudo-node and no duplex input; elsewhere no monitor source.
std::vector<DeviceEntry> list_devices(const std::vector<std::unique_ptr<Device>>& devices,
                                      bool pipewire, const std::optional<PulseNameLists>& names,
                                      Direction direction);

// The PulseAudio server's source and sink names, when it can be reached and listed.
std::optional<PulseNameLists> pulse_name_lists(DeviceLayer& layer);

// The name of the system echo canceller on the capture path: the graph's, else the input's own
// display name when its id or name looks like one.
std::optional<std::string> system_filter_name(const graph::GraphInspection& graph,
                                              const std::optional<std::string>& input_id,
                                              const std::optional<std::string>& input_name);

// The microphone's stored mode (else the default mode) applied to the filter found.
EchoCancellation choose_echo_cancellation(const ipc::media::AudioSettings& config,
                                          const std::optional<std::string>& input_id,
                                          const std::optional<std::string>& filter);

// The listed output that pairs with a system echo canceller used as microphone: the graph's
// partner sink, else the input's name with "source" made "sink" and "input" made "output",
// else the one output that looks like a canceller. Its id, or none.
std::optional<std::string> echo_partner(const std::vector<DeviceEntry>& outputs,
                                        const graph::GraphInspection& graph,
                                        const std::optional<std::string>& input_id);

// The first device of the direction whose id is `id`, byte for byte.
std::unique_ptr<Device> find_device(AudioConnection& connection, Direction direction,
                                    std::string_view id);

// The chosen device's id when `used` (none: nothing opened) stands in for it.
std::optional<std::string> stood_in_for(const std::optional<std::string>& chosen,
                                        const Device* used);

// Tells the loop, as attempt `generation`, when the server adds the device with the id `input`
// or `output` (`loop_message::ChosenDeviceBack`); replaces the connection's earlier watch.
void watch_for_missing(AudioConnection& connection, std::optional<std::string> input,
                       std::optional<std::string> output, const live::LoopSender& messages,
                       std::uint64_t generation);

// Fails only when no output can be opened and played; a missing microphone is no failure.
Result<AudioStartup, std::string> start_audio(std::unique_ptr<AudioConnection> connection,
                                              live::LoopSender messages, bool capture,
                                              const ipc::media::AudioSettings& config,
                                              StreamNames names,
                                              std::shared_ptr<const timing::AudioTiming> timing,
                                              std::uint64_t generation,
                                              const StartupServices& services);

// What the Devices event reports of a start-up; the echo reference is left for its sender.
ipc::media::event::Devices devices_event(const AudioStartup& startup);

// Chooses the backend (MARVEK_AUDIO_BACKEND, else `backend`), connects and starts the audio;
// the first backend that starts wins. The error names every backend that failed.
Result<AudioStartup, std::string> connect_audio_host(
    live::LoopSender messages, bool capture, const ipc::media::AudioSettings& config,
    std::optional<std::string> backend, StreamNames names,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t generation);

// The same on a given layer and services.
Result<AudioStartup, std::string> connect_audio_host(
    live::LoopSender messages, bool capture, const ipc::media::AudioSettings& config,
    std::optional<std::string> backend, StreamNames names,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t generation,
    const StartupServices& services);

}  // namespace marvek::media_worker::host
