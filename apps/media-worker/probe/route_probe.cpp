/*
 * Connects to the audio host once, turns the resulting device state into one line of JSON, writes
 * it and ends the process. run_route_probe gathers the state and route_report renders it, which
 * lets the rendering be tested without audio. Any failure before the exit returns to the caller as
 * an error.
 */
#include "media-worker/probe/route_probe.hpp"

#include <cstdlib>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "media-worker/host/startup.hpp"

namespace marvek::media_worker::probe {

namespace media = ipc::media;

namespace {

// An absent value becomes null rather than a missing member, so the report keeps the same shape
// whatever was found.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value devices(const std::vector<media::AudioDevice>& list) {
  json::Value out = json::Value::array();
  for (const auto& device : list) {
    json::Value entry = json::Value::object();
    entry["id"] = device.id;
    entry["name"] = device.name;
    out.push_back(std::move(entry));
  }
  return out;
}

// The two fixed states are plain strings, while an upstream canceller is an object holding its
// name, so a source called "none" cannot be mistaken for the state. The final get relies on the
// two checks before it: a further alternative in the variant would make it throw.
json::Value echo(const media::EchoCancellationState& state) {
  if (std::holds_alternative<media::echo_state::None>(state)) return "none";
  if (std::holds_alternative<media::echo_state::Own>(state)) return "marvek";
  json::Value upstream = json::Value::object();
  upstream["upstream"] = std::get<media::echo_state::Upstream>(state).name;
  return upstream;
}

}  // namespace

Result<std::string, MediaWorkerError> route_report(const media::event::Devices& session) {
  json::Value report = json::Value::object();
  report["input"] = optional_text(session.input);
  report["output"] = optional_text(session.output);
  report["echo_cancellation"] = echo(session.echo_cancellation);
  report["noise_suppression_upstream"] = optional_text(session.noise_suppression_upstream);
  report["echo_reference"] = optional_text(session.echo_reference);
  report["inputs"] = devices(session.inputs);
  report["outputs"] = devices(session.outputs);
  auto text = json::print(report, json::Style::Compact);
  if (!text) return fail(MediaWorkerError::text(text.error().message()));
  return std::move(*text);
}

Result<void, MediaWorkerError> run_route_probe(int out_fd) {
  // Stream failures land here; nothing reads them in this mode.
  auto [notices, unread] = channel::bounded<live::LoopMessage>(64);
  const auto timing =
      std::make_shared<const timing::AudioTiming>(timing::AudioTiming::from_environment());
  auto session = host::connect_audio_host(std::move(notices), true, media::AudioSettings{},
                                          std::nullopt, {"Microphone", "Voice chat"}, timing, 0);
  if (!session) return fail(MediaWorkerError::text(std::move(session).error()));
  auto report = host::devices_event(*session);
  // The speaker recording the opened microphone uses.
  if (session->microphone) report.echo_reference = session->microphone->reference_output_name;
  std::string line = MARVEK_TRY(route_report(report));
  line += '\n';
  // The line must be written in full before the exit below, which runs no destructors and flushes
  // no stdio buffers.
  if (auto written = write_all(out_fd, as_bytes(line)); !written) {
    return fail(MediaWorkerError::text(written.error().message()));
  }
  // Process exit releases the streams; closing them first could only delay it.
  std::_Exit(0);
}

}  // namespace marvek::media_worker::probe
