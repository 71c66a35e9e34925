/*
 * Finds a device that records what the speakers play, starts an input stream on it and attaches
 * that stream to the microphone's capture record. open_echo_reference works out the name to show,
 * then calls record, which picks the device, builds the rings and the InputFeed, and starts the
 * stream. From then on the data callback runs the feed, which owns the writing ends of the rings,
 * while the ReferenceStream holds the reading ends. An error from record is printed and switches
 * the capture record to the worker's own playback.
 */
#include "media-worker/reference/echo_reference.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/fd.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/stream_format.hpp"

namespace marvek::media_worker::reference {

namespace {

using host::Direction;
using host::SampleFormat;

bool names_default_output(const std::optional<std::string>& id) {
  return !id || host::backend_device_name(*id) == "output_default";
}

// The id is written into storage on each call, so the result must be used before the same string
// is passed again; the loops in record compare at once and reuse one scratch string.
std::string_view name_part(const host::Device& device, std::string& storage) {
  storage = host::device_id(device).value_or(std::string());
  return host::backend_device_name(storage);
}

// The monitor and the default-sink pseudo-node record what is played by their nature; any other
// device must be an output the layer can also open for input.
bool qualifies(const host::Device& device) {
  const auto id = host::device_id(device).value_or(std::string());
  if (id.ends_with(".monitor") || host::backend_device_name(id) == "sink_default") return true;
  return device.default_config(Direction::Output).has_value() &&
         device.default_config(Direction::Input).has_value();
}

// Sample must match the stream's format, since the raw pointer is simply cast to it. The count is
// in samples, not frames.
template <class Sample>
host::InputData recording_callback(std::shared_ptr<InputFeed> feed) {
  return
      [feed = std::move(feed)](const void* samples, std::size_t count, CallbackInstants instants) {
        feed->on_data(std::span<const Sample>(static_cast<const Sample*>(samples), count), instants,
                      marvek::clock::steady_now());
      };
}

// What was built, kept together so that a later failure drops it all.
struct Recording {
  std::unique_ptr<host::AudioConnection> fresh;  // the PulseAudio connection of the monitor
  std::unique_ptr<host::Device> fresh_device;
  ReferenceStream stream;
};

// The connection must not be null, which open_echo_reference checks first. A failure comes back as
// text, and the capture record is not touched from here.
Result<Recording, std::string> record(const EchoReferenceRequest& request,
                                      const std::string& description, std::uint64_t generation) {
  auto& connection = *request.connection;
  if (connection.backend() == host::AudioBackend::Alsa) {
    return tl::unexpected(std::string("ALSA cannot record an output device"));
  }
  host::set_stream_name(connection, description);

  Recording made;
  // Device and connection change together: a monitor is found through the fresh connection, so its
  // stream is built there, while the other choices stay on the caller's connection.
  host::AudioConnection* recording_connection = &connection;
  const host::Device* device = nullptr;
  std::string scratch;
  // PulseAudio offers a sink's output as an input named after it, so a sink "speakers" is looked
  // up as "speakers.monitor". If the sink, the connection or the monitor cannot be had, device
  // stays null and the fallback below decides.
  if (connection.backend() == host::AudioBackend::PulseAudio) {
    std::optional<std::string> sink;
    if (request.configured_output) {
      sink = std::string(host::backend_device_name(*request.configured_output));
    } else if (auto found = host::default_pulse_device(*request.layer, Direction::Output)) {
      sink = std::string(host::backend_device_name(found->first));
    }
    if (sink) {
      auto fresh = host::connect_backend(*request.layer, host::AudioBackend::PulseAudio);
      if (fresh) {
        made.fresh = std::move(*fresh);
        host::set_stream_name(*made.fresh, description);
        const auto monitor = *sink + ".monitor";
        for (auto& candidate : made.fresh->devices(Direction::Input)) {
          if (name_part(*candidate, scratch) == monitor) {
            made.fresh_device = std::move(candidate);
            break;
          }
        }
        if (made.fresh_device) {
          device = made.fresh_device.get();
          recording_connection = made.fresh.get();
        }
      }
    }
  } else if (connection.backend() == host::AudioBackend::PipeWire &&
             names_default_output(request.configured_output) && request.inputs != nullptr) {
    // This pseudo-node follows the default sink, so it is looked for only when the default output
    // is wanted; a specific configured output goes to the fallback.
    for (const auto& candidate : *request.inputs) {
      if (name_part(*candidate, scratch) == "sink_default") {
        device = candidate.get();
        break;
      }
    }
  }
  // The fallback opens the chosen speakers themselves, and qualifies then decides whether they can
  // be recorded at all.
  if (device == nullptr) device = request.output;
  if (device == nullptr) return tl::unexpected(std::string("no output device"));
  if (!qualifies(*device)) {
    return tl::unexpected(fmt::format("{} cannot be recorded as an output",
                                      host::device_id(*device).value_or(std::string())));
  }

  auto config = device->default_config(Direction::Input);
  // A monitor passes qualifies by its name alone, so its input config can still be missing here.
  if (!config) return tl::unexpected(config.error().message());
  const std::optional<std::uint32_t> frames =
      recording_connection->backend() == host::AudioBackend::Alsa
          ? std::nullopt
          : std::optional<std::uint32_t>(host::buffer_frames(config->buffer_range));
  // Both values are bounded before they are used: the channel count sizes the ring and the fold,
  // and InputFeed::stamp divides by the rate.
  if (config->channels < 1 || config->channels > 32 || config->rate < 8'000 ||
      config->rate > 384'000) {
    return tl::unexpected(fmt::format("unsupported device format: {} channels at {} Hz",
                                      config->channels, config->rate));
  }
  // One channel stays one and six become two. The ring is sized in samples, so multiplying by this
  // count gives room for the same number of frames either way.
  const std::uint32_t out_channels = std::min<std::uint32_t>(config->channels, 2);
  auto [sample_producer, sample_consumer] = spsc_ring<float>(kReferenceRingFrames * out_channels);
  auto [stamp_producer, stamp_consumer] = spsc_ring<CaptureStamp>(kStampRingSize);
  auto feed = std::make_shared<InputFeed>(FeedKind::SpeakerRecording, config->channels,
                                          new_reference_resampler(config->channels, config->rate),
                                          std::move(sample_producer), std::move(stamp_producer),
                                          request.capture_start);

  host::InputData data;
  // The case picks the sample type the callback reads the raw buffer as; a format without a case
  // ends here, before a stream is opened.
  switch (config->format) {
    case SampleFormat::F32:
      data = recording_callback<float>(std::move(feed));
      break;
    case SampleFormat::I32:
      data = recording_callback<std::int32_t>(std::move(feed));
      break;
    case SampleFormat::I16:
      data = recording_callback<std::int16_t>(std::move(feed));
      break;
    case SampleFormat::U16:
      data = recording_callback<std::uint16_t>(std::move(feed));
      break;
    default:
      return tl::unexpected(
          fmt::format("unsupported sample format {}", host::format_name(config->format)));
  }
  // The stream goes on after the request is gone, so the handler holds its own copy of the sender;
  // it is mutable because reporting needs a non-const sender.
  auto on_error = [sender = request.sender, generation](host::StreamError error) mutable {
    report_recording_error(sender, generation, error);
  };
  auto stream = recording_connection->build_input_stream(*device, *config, frames, std::move(data),
                                                         std::move(on_error));
  if (!stream) return tl::unexpected(stream.error().message());
  if (auto played = (*stream)->play(); !played) return tl::unexpected(played.error().message());
  made.stream = ReferenceStream{.stream = std::move(*stream),
                                .samples = std::move(sample_consumer),
                                .timing = std::move(stamp_consumer),
                                .out_channels = out_channels};
  return made;
}

}  // namespace

void report_recording_error(live::LoopSender& sender, std::uint64_t generation,
                            const host::StreamError& error) {
  if (error.kind != host::StreamErrorKind::Other) return;
  // A closed or full loop drops the report; the callback thread must not wait.
  (void)sender.try_send(
      live::loop_message::StreamFailed{.stale_check = true,
                                       .stream_generation = generation,
                                       .text = fmt::format("speaker recording: {}", error.text)});
}

void open_echo_reference(const EchoReferenceRequest& request, capture::CaptureStream& capture) {
  if (!request.own_echo_cancellation) return;
  if (request.timing) request.timing->stage("reference_create_begin");

  std::optional<std::string> shown;
  // The server is asked whichever backend the connection uses, because the default's display name
  // is wanted here, not a device to open.
  if (names_default_output(request.configured_output) && request.layer != nullptr) {
    if (auto found = host::default_pulse_device(*request.layer, Direction::Output)) {
      shown = std::move(found->second);
    }
  }
  if (!shown && request.output != nullptr) shown = host::device_display_name(*request.output);
  const std::string name = shown.value_or("Unknown device");
  const auto description = fmt::format("Echo reference (what {} plays)", name);

  auto made = request.connection == nullptr
                  ? Result<Recording, std::string>(tl::unexpected(std::string("no connection")))
                  : record(request, description, capture.generation);
  if (!made) {
    (void)write_all(
        request.err_fd,
        as_bytes(fmt::format(
            "output recording unavailable, using Marvek's playback as the echo reference: {}\n",
            made.error())));
    capture.own_playback_reference = true;
    return;
  }
  capture.reference.reset();
  capture.reference = std::move(made->stream);
  capture.reference_output_name = name;
  // The fallback returns before this mark, so a begin stage without a ready stage means that no
  // recording was started.
  if (request.timing) request.timing->stage("reference_play_ready");
}

}  // namespace marvek::media_worker::reference
