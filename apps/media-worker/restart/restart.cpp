#include "media-worker/restart/restart.hpp"

#include <utility>

#include "media-worker/host/backend.hpp"
#include "media-worker/host/startup.hpp"
#include "media-worker/reference/echo_reference.hpp"

namespace marvek::media_worker::restart {

void RestartOutcomeDeleter::operator()(RestartOutcome* outcome) const noexcept { delete outcome; }

namespace {

// A session whose chosen microphone was missing at its start runs on a stand-in; once the
// chosen one is listed again it is the one to open.
bool chosen_is_back(host::AudioConnection& connection, const host::Device& current,
                    const std::optional<std::string>& chosen) {
  if (!chosen || host::device_id(current) == *chosen) return false;
  return host::find_device(connection, host::Direction::Input, *chosen) != nullptr;
}

// On PulseAudio a fresh connection sees devices plugged in since the first one listed them;
// the microphone is looked up again there by its id, or, when it was the server's default,
// as the default of now: the server may have put a stand-in there while the device was gone.
struct Fresh {
  std::unique_ptr<host::AudioConnection> connection;
  std::unique_ptr<host::Device> device;  // none when the chosen microphone is back
};

Result<Fresh, std::string> fresh_pulse_device(host::DeviceLayer& layer, const host::Device& current,
                                              const std::optional<std::string>& chosen) {
  auto connection = host::connect_backend(layer, host::AudioBackend::PulseAudio);
  if (!connection) return tl::unexpected(std::move(connection).error());
  if (chosen_is_back(**connection, current, chosen)) return Fresh{std::move(*connection), nullptr};
  if (current.follows_default()) {
    auto device = (*connection)->default_device(host::Direction::Input);
    if (!device) return tl::unexpected(std::string("the microphone is gone"));
    return Fresh{std::move(*connection), std::move(device)};
  }
  const auto id = host::device_id(current);
  if (!id) return tl::unexpected(std::string("the microphone is gone"));
  auto device = host::find_device(**connection, host::Direction::Input, *id);
  if (!device) return tl::unexpected(std::string("the microphone is gone"));
  return Fresh{std::move(*connection), std::move(device)};
}

}  // namespace

AudioRestartJob take_restart_job(host::AudioStartup& startup, live::LoopSender sender,
                                 const std::optional<std::string>& configured_input,
                                 const std::optional<std::string>& configured_output,
                                 host::StreamNames names,
                                 std::shared_ptr<const timing::AudioTiming> timing,
                                 std::uint64_t generation,
                                 std::shared_ptr<host::DeviceLayer> layer) {
  auto outcome = sender;
  return AudioRestartJob{
      .sender = std::move(sender),
      .connection = std::move(startup.connection),
      .input = std::move(startup.input),
      .output = std::move(startup.output),
      .configured_output = configured_output,
      .configured_input = configured_input,
      .input_devices = std::move(startup.input_devices),
      .own_echo_cancellation =
          std::holds_alternative<ipc::media::echo_state::Own>(startup.echo_cancellation),
      .names = names,
      .capture_start = startup.capture_start,
      .timing = std::move(timing),
      .generation = generation,
      .outcome = std::move(outcome),
      .layer = std::move(layer),
      .err_fd = 2};
}

void return_job(host::AudioStartup& startup, AudioRestartJob job) {
  startup.connection = std::move(job.connection);
  startup.input = std::move(job.input);
  startup.output = std::move(job.output);
  startup.input_devices = std::move(job.input_devices);
}

void reopen_capture(AudioRestartJob job) {
  Result<capture::CaptureStream, std::string> microphone =
      tl::unexpected(std::string("no connection"));
  bool chosen_back = false;
  if (job.connection != nullptr) {
    std::optional<Fresh> fresh;
    std::optional<std::string> failed;
    if (job.connection->backend() == host::AudioBackend::PulseAudio && job.input != nullptr &&
        job.layer != nullptr) {
      auto found = fresh_pulse_device(*job.layer, *job.input, job.configured_input);
      if (found) {
        fresh = std::move(*found);
        chosen_back = fresh->device == nullptr;
      } else {
        failed = std::move(found).error();
      }
    } else if (job.input != nullptr && job.layer != nullptr && job.configured_input) {
      // The other backends list devices once per connection, so a fresh one tells whether the
      // chosen microphone is there: plugged in again under a session on a stand-in, or
      // unplugged since a PipeWire session began on it, where a stream on it would wait unlinked
      // and unheard. That one is opened once the server adds it again, when the loop starts
      // audio afresh. Other sessions pay for no listing.
      const bool stand_in = host::device_id(*job.input) != *job.configured_input;
      const auto backend = job.connection->backend();
      if (stand_in || backend == host::AudioBackend::PipeWire) {
        auto listing = host::connect_backend(*job.layer, backend);
        if (listing && stand_in) {
          chosen_back = chosen_is_back(**listing, *job.input, job.configured_input);
        } else if (listing && host::find_device(**listing, host::Direction::Input,
                                                *job.configured_input) == nullptr) {
          failed = std::string("the chosen microphone is unplugged");
          host::watch_for_missing(*job.connection, job.configured_input,
                                  host::stood_in_for(job.configured_output, job.output.get()),
                                  job.sender, job.generation);
        }
      }
    }
    if (chosen_back) {
      microphone = tl::unexpected(std::string("the chosen microphone is back"));
    } else if (failed) {
      microphone = tl::unexpected(std::move(*failed));
    } else {
      auto& connection = fresh ? *fresh->connection : *job.connection;
      const host::Device* device = fresh ? fresh->device.get() : job.input.get();
      microphone = capture::open_microphone(connection, device, job.names.capture, job.sender,
                                            job.capture_start, job.timing, job.generation);
    }
    if (microphone) {
      reference::open_echo_reference(
          reference::EchoReferenceRequest{.own_echo_cancellation = job.own_echo_cancellation,
                                          .sender = job.sender,
                                          .connection = job.connection.get(),
                                          .layer = job.layer.get(),
                                          .inputs = &job.input_devices,
                                          .output = job.output.get(),
                                          .configured_output = job.configured_output,
                                          .capture_start = job.capture_start,
                                          .timing = job.timing,
                                          .err_fd = job.err_fd},
          *microphone);
    }
    // The fresh connection goes here; the stream keeps the session it runs on.
  }
  auto outcome = std::move(job.outcome);
  live::loop_message::RestartDone done{
      RestartOutcomeBox(new RestartOutcome{std::move(microphone), std::move(job), chosen_back})};
  (void)outcome.send(live::LoopMessage(std::move(done)));
}

void close_capture(AudioCloseJob job) {
  { [[maybe_unused]] auto dropped = std::move(job.stream); }
  (void)job.sender.send(live::loop_message::MicrophoneClosed{job.tag});
}

}  // namespace marvek::media_worker::restart
