/*
 * Opens output streams and supplies the callbacks that fill their buffers. Opening reads the
 * device's default configuration, creates the rings, checks the format, moves the callback's ring
 * ends into a state object and starts the stream; the caller gets the playout producer and, in
 * live mode, the echo and timing consumers. A live callback first records when its first frame
 * will be heard, using HearClock, and then runs the fill function for the sample format. The
 * shared callback keeps no such records. Live stream errors go to the loop, shared ones to a file
 * descriptor.
 */
#include "media-worker/playback/stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/fd.hpp"
#include "media-worker/host/backend.hpp"
#include "media-worker/host/stream_format.hpp"

namespace marvek::media_worker::playback {

using host::SampleFormat;
using reference::WideNanos;

namespace {

constexpr WideNanos kNanosPerSecond = 1'000'000'000;

// Steps shared by both outputs up to the rings: the device's default configuration and the
// buffer size asked for.
Result<std::pair<host::StreamConfig, PlaybackFormat>, std::string> read_format(
    const host::AudioConnection& connection, const host::Device& device) {
  auto config = device.default_config(host::Direction::Output);
  if (!config) return tl::unexpected(config.error().message());
  PlaybackFormat format{config->channels, config->rate, config->format, std::nullopt};
  if (connection.backend() != host::AudioBackend::Alsa) {
    format.buffer_frames = host::buffer_frames(config->buffer_range);
  }
  return std::pair{*config, format};
}

template <class Sample>
using FillFn = FillResult (*)(FillState&, std::span<Sample>) noexcept;

// Held by the data callback alone once the stream is built, so its fields need no lock. The rings
// connect it to the owner's side, and `underruns` is the one counter both sides hold.
struct LiveState {
  FillState fill;
  reference::RingProducer<PlaybackTiming> timing;
  reference::RingProducer<PlaybackTiming> startup_timing;
  reference::RingProducer<reference::CaptureStamp> echo_timing;
  HearClock clock;
  reference::InputFeed::Clock::time_point start;
  std::uint64_t written = 0;
  std::uint64_t reference_written = 0;  // 48 kHz frames copied into the echo ring
  std::shared_ptr<std::atomic<std::uint32_t>> underruns;
};

template <class Sample>
host::OutputData live_callback(std::shared_ptr<LiveState> state, FillFn<Sample> fill) {
  return [state = std::move(state), fill](void* samples, std::size_t count,
                                          host::OutputInstants instants) {
    auto& s = *state;
    // A start instant still in the future gives a negative difference, which becomes 0.
    const auto since = marvek::clock::steady_now() - s.start;
    const auto elapsed = since.count() > 0
                             ? std::chrono::duration_cast<std::chrono::nanoseconds>(since)
                             : std::chrono::nanoseconds(0);
    // Built before the fill runs: `written` must still be the position of this buffer's first
    // frame, and the backlog must be the one left by the previous callback.
    const PlaybackTiming record{
        s.written, s.clock.hear_ns(instants, elapsed, fill_backlog(s.fill), s.fill.playback.rate)};
    // A full ring drops the record; the reader catches up from the next.
    (void)s.timing.push(record);
    (void)s.startup_timing.push(record);
    // The echo ring counts 48 kHz frames, the record device frames: the aligner needs the former.
    (void)s.echo_timing.push(reference::CaptureStamp{s.reference_written, record.hear_ns});
    // `count` is in samples over all channels; the fill divides it into frames.
    const auto result = fill(s.fill, std::span<Sample>(static_cast<Sample*>(samples), count));
    s.written += result.frames;
    s.reference_written += result.reference_frames;
    // Relaxed order is enough for a bare count that publishes no other data.
    if (result.underrun) s.underruns->fetch_add(1, std::memory_order_relaxed);
  };
}

struct SharedState {
  FillState fill;
  std::uint64_t latest_playback_ns = 0;
};

// Fill results are discarded: an underrun is heard as silence but not counted, and no timing is
// recorded.
template <class Sample>
host::OutputData shared_callback(std::shared_ptr<SharedState> state, FillFn<Sample> fill) {
  return [state = std::move(state), fill](void* samples, std::size_t count,
                                          host::OutputInstants instants) {
    state->latest_playback_ns =
        std::max(state->latest_playback_ns, instants.playback.nanoseconds());
    (void)fill(state->fill, std::span<Sample>(static_cast<Sample*>(samples), count));
  };
}

// The data callback of the format: `make` is live_callback or shared_callback.
template <class State, class Make>
host::OutputData callback_for(SampleFormat format, std::shared_ptr<State> state, Make make) {
  // The callback receives an untyped pointer, so the fill chosen here must match the sample type
  // the stream is opened with; both callers take the two from the same config. Formats other than
  // the three integer ones are handled as float.
  switch (format) {
    case SampleFormat::I16:
      return make(std::move(state), FillFn<std::int16_t>(&fill_output_i16));
    case SampleFormat::I32:
      return make(std::move(state), FillFn<std::int32_t>(&fill_output_i32));
    case SampleFormat::U16:
      return make(std::move(state), FillFn<std::uint16_t>(&fill_output_u16));
    default:
      return make(std::move(state), FillFn<float>(&fill_output_f32));
  }
}

}  // namespace

std::uint64_t HearClock::hear_ns(host::OutputInstants instants, std::chrono::nanoseconds elapsed,
                                 const FillBacklog& backlog, std::uint32_t device_rate) {
  // Keeps the playback instant from going backwards when a callback reports an earlier one than
  // before.
  latest_playback_ = std::max(latest_playback_, instants.playback.nanoseconds());
  const auto callback = static_cast<WideNanos>(instants.callback.nanoseconds());
  const auto playback = static_cast<WideNanos>(latest_playback_);
  // A playback instant before the callback instant counts as no latency instead of a negative one.
  const WideNanos latency = playback >= callback ? playback - callback : 0;

  // `offset` maps the device clock onto the time since start. A callback that runs late makes
  // `elapsed` too large and so the offset too; the smallest one seen has the least of that delay.
  const WideNanos offset = static_cast<WideNanos>(elapsed.count()) - callback;
  if (!offset_ || offset < *offset_) offset_ = offset;

  // Each frame count is multiplied before it is divided, which keeps the precision: 441 device
  // frames at 44100 Hz are 10000000 ns. If the input term outweighs the other two, the correction
  // is 0.
  WideNanos correction = static_cast<WideNanos>(backlog.device_frames) * kNanosPerSecond /
                             static_cast<WideNanos>(device_rate) +
                         static_cast<WideNanos>(backlog.fixed_delay.count()) -
                         static_cast<WideNanos>(backlog.input_frames) * kNanosPerSecond /
                             static_cast<WideNanos>(reference::kOutputRate);
  correction = std::max<WideNanos>(correction, 0);

  // On a first call without a backlog, callback 1000, playback 1500 and elapsed 200 give latency
  // 500 and offset -800, so the result is 700, which is 500 after now. The final clamp keeps a
  // negative value from wrapping in the unsigned result.
  const WideNanos heard = std::max<WideNanos>(callback + latency + *offset_, 0) - correction;
  return static_cast<std::uint64_t>(
      std::clamp<WideNanos>(heard, 0, static_cast<WideNanos>(UINT64_MAX)));
}

void report_playback_error(live::LoopSender& sender, const host::StreamError& error) {
  if (error.kind != host::StreamErrorKind::Other) return;
  // A closed or full loop drops the report; the callback thread must not wait.
  (void)sender.try_send(
      live::loop_message::StreamFailed{.stale_check = false,
                                       .stream_generation = 0,
                                       .text = fmt::format("speakers: {}", error.text)});
}

Result<LivePlayback, std::string> open_live_playback(
    host::AudioConnection& connection, const host::Device& device, std::string_view stream_name,
    live::LoopSender sender, reference::InputFeed::Clock::time_point start,
    std::shared_ptr<const timing::AudioTiming> timing) {
  auto read = read_format(connection, device);
  if (!read) return tl::unexpected(read.error());
  const auto [config, format] = *read;

  // Each ring is split between two sides: the callback reads playout and writes echo and timing,
  // while the returned LivePlayback holds the opposite ends.
  auto [playout_producer, playout_consumer] = reference::spsc_ring<StereoFrame>(kPlayoutRingFrames);
  auto [echo_producer, echo_consumer] = reference::spsc_ring<float>(kEchoRingSamples);
  auto [timing_producer, timing_consumer] =
      reference::spsc_ring<PlaybackTiming>(kTimingRingRecords);
  auto [startup_producer, startup_consumer] =
      reference::spsc_ring<PlaybackTiming>(kStartupTimingRecords);
  auto [echo_timing_producer, echo_timing_consumer] =
      reference::spsc_ring<reference::CaptureStamp>(reference::kStampRingSize);
  auto underruns = std::make_shared<std::atomic<std::uint32_t>>(0);
  timing->stage("playback_create_begin");
  host::set_stream_name(connection, std::string(stream_name));

  // Has to come before the state is built: new_device_resampler aborts the process on no channels
  // or a rate outside 8000 to 384000, while a refusal here is returned as an error.
  if (auto checked = host::check_format(config); !checked) return tl::unexpected(checked.error());
  auto state = std::make_shared<LiveState>(
      LiveState{.fill = FillState{new_device_resampler(config.channels, config.rate),
                                  std::move(playout_consumer), std::move(echo_producer)},
                .timing = std::move(timing_producer),
                .startup_timing = std::move(startup_producer),
                .echo_timing = std::move(echo_timing_producer),
                .clock = {},
                .start = start,
                .written = 0,
                .underruns = underruns});
  auto data = callback_for(config.format, std::move(state),
                           [](auto s, auto fill) { return live_callback(std::move(s), fill); });
  // Takes its own copy of the sender; `mutable` because report_playback_error needs a non-const
  // one.
  auto on_error = [sender](host::StreamError error) mutable {
    report_playback_error(sender, error);
  };
  auto stream = connection.build_output_stream(device, config, format.buffer_frames,
                                               std::move(data), std::move(on_error));
  if (!stream) return tl::unexpected(stream.error().message());
  timing->stage("playback_created");
  if (auto played = (*stream)->play(); !played) return tl::unexpected(played.error().message());
  timing->stage("playback_play_ready");
  return LivePlayback{.stream = std::move(*stream),
                      .playout = std::move(playout_producer),
                      .echo = std::move(echo_consumer),
                      .echo_timing = std::move(echo_timing_consumer),
                      .timing = std::move(timing_consumer),
                      .startup_timing = std::move(startup_consumer),
                      .underruns = std::move(underruns),
                      .format = format};
}

Result<SharedOutput, std::string> open_shared_output(host::AudioConnection& connection,
                                                     int err_fd) {
  host::set_stream_name(connection, "Shared audio");
  const auto device = connection.default_device(host::Direction::Output);
  if (!device) return tl::unexpected(std::string("no default output device"));
  auto read = read_format(connection, *device);
  if (!read) return tl::unexpected(read.error());
  const auto [config, format] = *read;

  auto [playout_producer, playout_consumer] = reference::spsc_ring<StereoFrame>(kPlayoutRingFrames);
  // One sample: what the shared output plays feeds no echo reference.
  auto [echo_producer, echo_consumer] = reference::spsc_ring<float>(1);
  // As in the live path, this precedes new_device_resampler, which aborts on values out of range.
  if (auto checked = host::check_format(config); !checked) return tl::unexpected(checked.error());
  auto state = std::make_shared<SharedState>(
      SharedState{FillState{new_device_resampler(config.channels, config.rate),
                            std::move(playout_consumer), std::move(echo_producer)},
                  0});
  auto data = callback_for(config.format, std::move(state),
                           [](auto s, auto fill) { return shared_callback(std::move(s), fill); });
  // `err_fd` is captured as a plain number and not closed here, so it has to stay open as long as
  // the stream can report errors.
  auto on_error = [err_fd](host::StreamError error) {
    (void)write_all(err_fd, as_bytes(fmt::format("shared audio output: {}\n", error.text)));
  };
  auto stream = connection.build_output_stream(*device, config, format.buffer_frames,
                                               std::move(data), std::move(on_error));
  if (!stream) return tl::unexpected(stream.error().message());
  if (auto played = (*stream)->play(); !played) return tl::unexpected(played.error().message());
  return SharedOutput{
      .stream = std::move(*stream), .playout = std::move(playout_producer), .format = format};
}

}  // namespace marvek::media_worker::playback
