/*
 * Starts the host's audio: it chooses a microphone, an echo cancellation and an output, and opens
 * the streams on them. connect_audio_host lines up the backends and hands each connection to
 * start_audio, which goes from listing to microphone, graph inspection, echo choice, output,
 * playback and echo reference. The order matters, as the inspection is told whether the microphone
 * is open and its findings decide both the echo cancellation and the preferred output. Only a
 * missing output or a failed playback makes a start fail. A chosen device that is absent is
 * replaced by the default and watched for.
 */
#include "media-worker/host/startup.hpp"

#include <algorithm>
#include <utility>

#include "base/clock.hpp"
#include "media-worker/graph/inspect.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/system_layer.hpp"
#include "media-worker/reference/echo_reference.hpp"

namespace marvek::media_worker::host {

namespace media = ipc::media;

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: that matches everywhere and the
  // loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The listed output whose name part is `name`; its id.
std::optional<std::string> listed_output(const std::vector<DeviceEntry>& outputs,
                                         std::string_view name) {
  for (const auto& entry : outputs) {
    if (backend_device_name(entry.id) == name) return entry.id;
  }
  return std::nullopt;
}

media::EchoMode mode_for(const media::AudioSettings& config,
                         const std::optional<std::string>& input_id) {
  // An override for this very microphone wins over the general setting. Without an id there is
  // nothing to look up.
  if (input_id) {
    if (const auto found = config.device_overrides.find(*input_id);
        found != config.device_overrides.end()) {
      return found->second;
    }
  }
  return config.echo_cancellation;
}

}  // namespace

std::optional<std::string> stood_in_for(const std::optional<std::string>& chosen,
                                        const Device* used) {
  if (!chosen || (used != nullptr && device_id(*used) == *chosen)) return std::nullopt;
  return chosen;
}

void watch_for_missing(AudioConnection& connection, std::optional<std::string> input,
                       std::optional<std::string> output, const live::LoopSender& messages,
                       std::uint64_t generation) {
  // With both chosen devices in use, or none chosen, no watch is set at all.
  if (!input && !output) return;
  // Settings hold ids, the backend's prefix and the device name with a colon between, but the
  // watch is told bare names. The prefix is put in front of each name before the two are compared.
  const std::string prefix = std::string(id_prefix(connection.backend())) + ":";
  connection.watch_added_devices(
      [input = std::move(input), output = std::move(output), prefix, sender = messages, generation](
          Direction direction, const std::string& name) mutable {
        // Inputs and outputs are compared apart, so an output that bears the name of the missing
        // microphone does not count as its return.
        const auto& chosen = direction == Direction::Input ? input : output;
        if (!chosen || *chosen != prefix + name) return;
        // The layer's thread must not wait: a full loop drops it.
        (void)sender.try_send(live::loop_message::ChosenDeviceBack{generation});
      });
}

// The inspection keeps a reference to the layer, so the layer has to outlive the services and
// every copy of them.
StartupServices system_services(DeviceLayer& layer) {
  return StartupServices{.layer = &layer,
                         .inspect =
                             [&layer](std::string_view name, bool retry, bool pipewire) {
                               return graph::inspect_capture_path(layer, name, retry, pipewire);
                             },
                         .err_fd = 2};
}

std::vector<DeviceEntry> list_devices(const std::vector<std::unique_ptr<Device>>& devices,
                                      bool pipewire, const std::optional<PulseNameLists>& names,
                                      Direction direction) {
  const bool input = direction == Direction::Input;
  std::vector<DeviceEntry> out;
  for (const auto& device : devices) {
    // Counts the entries kept, not the devices looked at, so those filtered out do not use up the
    // limit.
    if (out.size() == kMaxListedDevices) break;
    auto id = device_id(*device);
    if (!id) continue;
    const auto name = backend_device_name(*id);
    // PipeWire lists more nodes than a user would pick from. Where the Pulse names are known, only
    // nodes that are also in them stay; otherwise the generic default entries and, for inputs,
    // nodes that can also play are left out. On other backends only sink monitors are dropped from
    // the inputs.
    if (pipewire) {
      if (names) {
        if (!contains(input ? names->sources : names->sinks, name)) continue;
      } else {
        if (name == "input_default" || name == "output_default" || name == "sink_default") continue;
        // A node that also plays is not a microphone.
        if (input && device->default_config(Direction::Output).has_value()) continue;
      }
    } else if (input && name.ends_with(".monitor")) {
      continue;
    }
    out.push_back(DeviceEntry{std::move(*id), device_display_name(*device)});
  }
  return out;
}

// Nothing and empty lists differ for list_devices: nothing makes it fall back on its own rules,
// while an empty list filters out every device of that direction. The connection serves for the
// names alone and closes on return.
std::optional<PulseNameLists> pulse_name_lists(DeviceLayer& layer) {
  if (!pulse_server_reachable()) return std::nullopt;
  auto connection = connect_backend(layer, AudioBackend::PulseAudio);
  if (!connection) return std::nullopt;
  PulseNameLists names;
  for (const auto& device : (*connection)->devices(Direction::Input)) {
    const auto id = device_id(*device);
    if (!id) continue;
    const auto name = backend_device_name(*id);
    if (!name.ends_with(".monitor")) names.sources.emplace_back(name);
  }
  for (const auto& device : (*connection)->devices(Direction::Output)) {
    if (const auto id = device_id(*device)) names.sinks.emplace_back(backend_device_name(*id));
  }
  return names;
}

std::optional<std::string> system_filter_name(const graph::GraphInspection& graph,
                                              const std::optional<std::string>& input_id,
                                              const std::optional<std::string>& input_name) {
  // What the graph shows comes first, as it can find a canceller that the microphone's own id and
  // name do not give away.
  if (graph.echo_canceller) return graph.echo_canceller;
  if (!input_id) return std::nullopt;
  const std::string name = input_name.value_or(std::string());
  // The id and the display name are tested one at a time; either is enough.
  if (graph::looks_like_echo_canceller(*input_id, "") ||
      graph::looks_like_echo_canceller("", name)) {
    return name;
  }
  return std::nullopt;
}

EchoCancellation choose_echo_cancellation(const media::AudioSettings& config,
                                          const std::optional<std::string>& input_id,
                                          const std::optional<std::string>& filter) {
  // Off and On settle it whatever the system does: with On, our own canceller runs even behind a
  // system filter. Only Auto looks at the filter, so that the echo is not cancelled twice.
  switch (mode_for(config, input_id)) {
    case media::EchoMode::Off:
      return media::echo_state::None{};
    case media::EchoMode::On:
      return media::echo_state::Own{};
    case media::EchoMode::Auto:
      break;
  }
  if (filter) return media::echo_state::Upstream{*filter};
  return media::echo_state::Own{};
}

std::optional<std::string> echo_partner(const std::vector<DeviceEntry>& outputs,
                                        const graph::GraphInspection& graph,
                                        const std::optional<std::string>& input_id) {
  // A sink known from the graph is the answer even when it is not listed; the guesses by name
  // below are then not tried.
  if (graph.echo_canceller_sink) return listed_output(outputs, *graph.echo_canceller_sink);
  if (!input_id) return std::nullopt;
  // The pair often differs only in these words: "echo-cancel-source" leads to "echo-cancel-sink",
  // and "alsa_input.usb" to "alsa_output.usb". A name with none of them stays as it is and is
  // looked up unchanged.
  const auto swapped =
      replace_all(replace_all(std::string(backend_device_name(*input_id)), "source", "sink"),
                  "input", "output");
  if (auto found = listed_output(outputs, swapped)) return found;
  std::optional<std::string> only;
  for (const auto& entry : outputs) {
    if (!graph::looks_like_echo_canceller(entry.id, entry.name)) continue;
    if (only) return std::nullopt;  // two candidates: neither is the partner
    only = entry.id;
  }
  return only;
}

std::unique_ptr<Device> find_device(AudioConnection& connection, Direction direction,
                                    std::string_view id) {
  for (auto& device : connection.devices(direction)) {
    // A device without an id matches nothing. The listing is made for this call, so the device can
    // be moved out of it and the rest is dropped.
    if (device_id(*device) == id) return std::move(device);
  }
  return nullptr;
}

Result<AudioStartup, std::string> start_audio(std::unique_ptr<AudioConnection> connection,
                                              live::LoopSender messages, bool capture,
                                              const media::AudioSettings& config, StreamNames names,
                                              std::shared_ptr<const timing::AudioTiming> timing,
                                              std::uint64_t generation,
                                              const StartupServices& services) {
  AudioStartup startup;
  // Taken before the pointer is moved. The connection itself stays where it is, so the reference
  // holds for the whole function, and an early return closes the connection together with the rest
  // of the startup.
  auto& c = *connection;
  startup.connection = std::move(connection);
  const bool pipewire = c.backend() == AudioBackend::PipeWire;

  startup.input_devices = c.devices(Direction::Input);
  const auto output_devices = c.devices(Direction::Output);
  std::optional<PulseNameLists> pulse_names;
  if (pipewire && services.layer != nullptr) pulse_names = pulse_name_lists(*services.layer);
  timing->stage("devices_listed");
  startup.inputs = list_devices(startup.input_devices, pipewire, pulse_names, Direction::Input);
  startup.outputs = list_devices(output_devices, pipewire, pulse_names, Direction::Output);

  if (config.input_device) startup.input = find_device(c, Direction::Input, *config.input_device);
  // Covers both no choice and a chosen microphone that is not there. The result may still be null,
  // and the start goes on without an input.
  if (!startup.input) startup.input = c.default_device(Direction::Input);
  if (startup.input) {
    startup.input_id = device_id(*startup.input);
    if (startup.input_id) startup.input_name = device_display_name(*startup.input);
  }

  // One origin for the microphone, the playback and the echo reference, taken before the first of
  // them opens, so that their times can be compared.
  startup.capture_start = clock::steady_now();
  if (capture) {
    auto opened = capture::open_microphone(c, startup.input.get(), names.capture, messages,
                                           startup.capture_start, timing, generation);
    // No microphone is no failure: the voice path plays without one.
    if (opened) startup.microphone = std::move(*opened);
  }

  if (startup.input_id && services.inspect) {
    startup.graph = services.inspect(backend_device_name(*startup.input_id),
                                     startup.microphone.has_value(), pipewire);
    // The graph names the source that is really behind the default. The id is replaced before the
    // choices below, because the echo override and the search for the filter and its partner go by
    // it; the device already opened stays the same.
    if (pipewire && startup.graph.default_source) {
      startup.input_id = "pipewire:" + startup.graph.default_source->first;
    }
  }
  timing->stage("graph_inspected");

  const auto filter = system_filter_name(startup.graph, startup.input_id, startup.input_name);
  startup.echo_cancellation = choose_echo_cancellation(config, startup.input_id, filter);

  // A configured output wins, and the filter's partner is tried only when none is configured. A
  // configured output that is missing therefore falls to the default below, not to the partner.
  if (config.output_device) {
    startup.output = find_device(c, Direction::Output, *config.output_device);
  } else if (filter) {
    if (const auto partner = echo_partner(startup.outputs, startup.graph, startup.input_id)) {
      startup.output = find_device(c, Direction::Output, *partner);
    }
  }
  if (!startup.output) startup.output = c.default_device(Direction::Output);
  if (!startup.output) return tl::unexpected(std::string("no default output device"));
  startup.output_id = device_id(*startup.output);
  // A stand-in serves only while the chosen device is missing: once the server adds it again,
  // the loop hears of it and starts audio afresh, on the chosen one.
  watch_for_missing(c, stood_in_for(config.input_device, startup.input.get()),
                    stood_in_for(config.output_device, startup.output.get()), messages, generation);

  auto played = playback::open_live_playback(c, *startup.output, names.playback, messages,
                                             startup.capture_start, timing);
  // Unlike the microphone, playback is required. Returning here also closes a microphone that is
  // already open.
  if (!played) return tl::unexpected(std::move(played).error());
  startup.playback = std::move(*played);

  // Comes last, since it needs the open microphone and the final output. It runs whichever echo
  // cancellation was chosen and is told whether that is our own.
  if (startup.microphone) {
    reference::open_echo_reference(
        reference::EchoReferenceRequest{
            .own_echo_cancellation =
                std::holds_alternative<media::echo_state::Own>(startup.echo_cancellation),
            .sender = messages,
            .connection = &c,
            .layer = services.layer,
            .inputs = &startup.input_devices,
            .output = startup.output.get(),
            .configured_output = config.output_device,
            .capture_start = startup.capture_start,
            .timing = timing,
            .err_fd = services.err_fd},
        *startup.microphone);
  }
  return startup;
}

media::event::Devices devices_event(const AudioStartup& startup) {
  return media::event::Devices{.inputs = startup.inputs,
                               .outputs = startup.outputs,
                               .input = startup.input_id,
                               .output = startup.output_id,
                               .echo_cancellation = startup.echo_cancellation,
                               .noise_suppression_upstream = startup.graph.noise_suppressor,
                               .echo_reference = std::nullopt};
}

// The layer must be set here, even though start_audio itself accepts services without one.
Result<AudioStartup, std::string> connect_audio_host(
    live::LoopSender messages, bool capture, const media::AudioSettings& config,
    std::optional<std::string> backend, StreamNames names,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t generation,
    const StartupServices& services) {
  const auto candidates =
      backend_candidates(backend ? std::optional<std::string_view>(*backend) : std::nullopt);
  StartupFn<AudioStartup> start_up =
      [&](std::unique_ptr<AudioConnection> connection) -> Result<AudioStartup, std::string> {
    // The function may run once for each candidate, so everything but the connection is copied or
    // passed by reference; moving it would leave a second attempt with nothing. The captured
    // references hold because connect_first is called within this same scope.
    return start_audio(std::move(connection), messages, capture, config, names, timing, generation,
                       services);
  };
  return connect_first(candidates, *services.layer, start_up, *timing, services.err_fd);
}

Result<AudioStartup, std::string> connect_audio_host(
    live::LoopSender messages, bool capture, const media::AudioSettings& config,
    std::optional<std::string> backend, StreamNames names,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t generation) {
  // One layer for the whole process, made at the first call. It has to outlive this function, as
  // the services refer to it.
  static SystemDeviceLayer layer;
  return connect_audio_host(std::move(messages), capture, config, std::move(backend), names,
                            std::move(timing), generation, system_services(layer));
}

}  // namespace marvek::media_worker::host
