#pragma once

// Looks into the PipeWire graph upstream of the microphone with a short-lived connection and
// main loop of its own, apart from the device layer's connection. Blocks the caller for at most
// eight snapshots of 750 ms each plus the pauses between them; never fails, an unreadable graph
// gives an empty inspection.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "media-worker/graph/walk.hpp"
#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::graph {

inline constexpr std::size_t kMaxAttempts = 8;
inline constexpr std::chrono::milliseconds kSnapshotTimeout{750};

// The pause before attempt `attempts_made` + 1: 50 ms, 75 ms, 100 ms, ...
std::chrono::milliseconds retry_pause(std::size_t attempts_made);

// $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR, joined with $PIPEWIRE_REMOTE or "pipewire-0",
// when that path exists.
std::optional<std::string> pipewire_socket();

// One snapshot over the library's default remote: the globals and the default-source metadata
// after two sync cycles, `complete` only when both came within `timeout`.
GraphSnapshot take_snapshot(std::chrono::milliseconds timeout = kSnapshotTimeout);

// What the attempt loop needs from outside, so that its retries and fall-backs run on fakes.
struct InspectSources {
  // None when there is no PipeWire to look at.
  std::function<std::optional<GraphSnapshot>()> snapshot;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The PulseAudio server's default input as (id, display name).
  std::function<std::optional<std::pair<std::string, std::string>>()> pulse_default_input;
};

GraphInspection inspect_capture_path(std::string_view node_name, bool retry, bool pipewire,
                                     const InspectSources& sources);

// On the running system; `layer` reaches the PulseAudio server for a default microphone.
GraphInspection inspect_capture_path(host::DeviceLayer& layer, std::string_view node_name,
                                     bool retry, bool pipewire);

}  // namespace marvek::media_worker::graph
