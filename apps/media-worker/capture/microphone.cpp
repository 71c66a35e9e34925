/*
 * Opens a device's microphone stream and hands back the reading ends of its rings. The host's
 * audio callback passes samples to an InputFeed, which owns the writing ends of the sample and
 * stamp rings; the caller reads the other ends from the CaptureStream. A failure while opening
 * comes back as text, while one in the running stream goes to the live loop as a message with the
 * stream's generation.
 */
#include "media-worker/capture/microphone.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/clock.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/stream_format.hpp"

namespace marvek::media_worker::capture {

using host::SampleFormat;
using reference::InputFeed;

void report_stream_error(live::LoopSender& sender, std::uint64_t generation,
                         const host::StreamError& error) {
  if (error.kind != host::StreamErrorKind::Other) return;
  // A closed or full loop drops the report; the callback thread must not wait.
  (void)sender.try_send(
      live::loop_message::StreamFailed{.stale_check = true,
                                       .stream_generation = generation,
                                       .text = fmt::format("microphone: {}", error.text)});
}

namespace {

// Sample must match the device's format, as the untyped buffer is cast to it, and count is in
// samples, not bytes. The callback shares ownership of the feed and timing, so both live at least
// as long as the stream holds the callback.
template <class Sample>
host::InputData microphone_callback(std::shared_ptr<InputFeed> feed,
                                    std::shared_ptr<const timing::AudioTiming> timing) {
  return [feed = std::move(feed), timing = std::move(timing)](
             const void* samples, std::size_t count, reference::CallbackInstants instants) {
    // Streams often start with empty buffers; the first capture is the first one with audio.
    if (count > 0) timing->record_first_capture();
    feed->on_data(std::span<const Sample>(static_cast<const Sample*>(samples), count), instants,
                  marvek::clock::steady_now());
  };
}

}  // namespace

Result<CaptureStream, std::string> open_microphone(
    host::AudioConnection& connection, const host::Device* device, std::string_view stream_name,
    live::LoopSender sender, InputFeed::Clock::time_point capture_start,
    std::shared_ptr<const timing::AudioTiming> timing, std::uint64_t generation) {
  if (device == nullptr) return tl::unexpected(std::string("no microphone"));
  host::set_stream_name(connection, std::string(stream_name));
  timing->stage("capture_create_begin");
  auto config = device->default_config(host::Direction::Input);
  if (!config) return tl::unexpected(config.error().message());

  // 9,600 mono samples at 48 kHz give the reader 200 ms of room to fall behind.
  auto [sample_producer, sample_consumer] = reference::spsc_ring<float>(kCaptureRingSamples);
  auto [stamp_producer, stamp_consumer] =
      reference::spsc_ring<reference::CaptureStamp>(reference::kStampRingSize);
  if (auto checked = host::check_format(*config); !checked) return tl::unexpected(checked.error());
  // ALSA gets no requested buffer size; the other backends get one taken from the device's range.
  const std::optional<std::uint32_t> frames =
      connection.backend() == host::AudioBackend::Alsa
          ? std::nullopt
          : std::optional<std::uint32_t>(host::buffer_frames(config->buffer_range));

  auto feed = std::make_shared<InputFeed>(reference::FeedKind::Microphone, config->channels,
                                          reference::new_reference_resampler(1, config->rate),
                                          std::move(sample_producer), std::move(stamp_producer),
                                          capture_start);
  host::InputData data;
  // Just one branch runs, so each may move the feed away; timing is copied, since the stages below
  // still need it. A format that passed check_format and isn't named here is read as float.
  switch (config->format) {
    case SampleFormat::I16:
      data = microphone_callback<std::int16_t>(std::move(feed), timing);
      break;
    case SampleFormat::I32:
      data = microphone_callback<std::int32_t>(std::move(feed), timing);
      break;
    case SampleFormat::U16:
      data = microphone_callback<std::uint16_t>(std::move(feed), timing);
      break;
    default:
      data = microphone_callback<float>(std::move(feed), timing);
      break;
  }
  // mutable, because the captured sender is passed on as a non-const reference.
  auto on_error = [sender, generation](host::StreamError error) mutable {
    report_stream_error(sender, generation, error);
  };
  auto stream =
      connection.build_input_stream(*device, *config, frames, std::move(data), std::move(on_error));
  if (!stream) return tl::unexpected(stream.error().message());
  timing->stage("capture_created");
  // Callbacks may come from here on, before the return, so the rings and feed had to exist first.
  // If play fails, the stream is destroyed on return.
  if (auto played = (*stream)->play(); !played) return tl::unexpected(played.error().message());
  timing->stage("capture_play_ready");
  return CaptureStream{.timing = std::move(stamp_consumer),
                       .stream = std::move(*stream),
                       .samples = std::move(sample_consumer),
                       .generation = generation,
                       .reference = std::nullopt,
                       .reference_output_name = std::nullopt,
                       .own_playback_reference = false};
}

}  // namespace marvek::media_worker::capture
