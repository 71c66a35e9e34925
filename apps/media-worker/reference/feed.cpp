/*
 * Turns each device buffer into a capture stamp and a run of one- or two-channel frames in the
 * sample ring. The on_data overloads all lead to feed, which stamps first, folds the samples and
 * passes each frame to take_frame; that pushes it directly or collects blocks for flush_block to
 * resample. The resampler's frame counters tie the two halves together, since stamp derives from
 * them how much audio is still held back. Calls must come one at a time, because the counters, the
 * skew and the position are plain members.
 */
#include "media-worker/reference/feed.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace marvek::media_worker::reference {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Negative times become 0 and huge ones the u64 maximum, so the narrowing cast in stamp cannot
// wrap.
WideNanos clamp_to_u64(WideNanos value) {
  return std::clamp<WideNanos>(value, 0, static_cast<WideNanos>(kMaxU64));
}

float to_float(float sample) { return sample; }
float to_float(std::int16_t sample) { return static_cast<float>(sample) / 32768.0F; }
float to_float(std::int32_t sample) {
  return static_cast<float>(static_cast<double>(sample) / 2147483648.0);
}

// Flipping the top bit moves the unsigned midpoint to zero: 32768 gives 0.0, 0 gives -1.0 and
// 65535 gives just under 1.0.
float to_float(std::uint16_t sample) {
  return to_float(static_cast<std::int16_t>(sample ^ 0x8000U));
}

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0F; }

}  // namespace

std::uint64_t StreamInstant::nanoseconds() const noexcept {
  constexpr std::uint64_t kPerSecond = 1'000'000'000ULL;
  // The limit is tested by division, because the multiplication itself could already overflow.
  if (seconds > (kMaxU64 - nanos) / kPerSecond) return kMaxU64;
  return seconds * kPerSecond + nanos;
}

InputFeed::InputFeed(FeedKind kind, std::uint32_t device_channels, ReferenceResampler resampler,
                     RingProducer<float> samples, RingProducer<CaptureStamp> stamps,
                     Clock::time_point capture_start)
    : kind_(kind),
      device_channels_(device_channels),
      resampler_(std::move(resampler)),
      samples_(std::move(samples)),
      stamps_(std::move(stamps)),
      capture_start_(capture_start) {}

// Each overload instantiates feed for its type, so a new sample type needs an overload here and a
// to_float above.
void InputFeed::on_data(std::span<const float> samples, CallbackInstants instants,
                        Clock::time_point now) {
  feed(samples, instants, now);
}
void InputFeed::on_data(std::span<const std::int16_t> samples, CallbackInstants instants,
                        Clock::time_point now) {
  feed(samples, instants, now);
}
void InputFeed::on_data(std::span<const std::int32_t> samples, CallbackInstants instants,
                        Clock::time_point now) {
  feed(samples, instants, now);
}

void InputFeed::on_data(std::span<const std::uint16_t> samples, CallbackInstants instants,
                        Clock::time_point now) {
  feed(samples, instants, now);
}

void InputFeed::stamp(CallbackInstants instants, Clock::time_point now) {
  // A capture time that goes backwards is held at the latest one seen, which makes the delay
  // longer instead.
  const std::uint64_t capture = std::max(instants.capture.nanoseconds(), last_capture_ns_);
  last_capture_ns_ = capture;
  const std::uint64_t callback = instants.callback.nanoseconds();
  const WideNanos delay = callback >= capture ? static_cast<WideNanos>(callback - capture) : 0;

  const auto since_start = now - capture_start_;
  const WideNanos elapsed =
      since_start.count() > 0
          ? static_cast<WideNanos>(std::chrono::nanoseconds(since_start).count())
          : 0;
  // The skew maps the stream's clock onto time since capture start. A callback that runs late can
  // only make a sample larger, so the smallest one is the best estimate.
  const WideNanos sample = elapsed - static_cast<WideNanos>(callback);
  if (!skew_ || sample < *skew_) skew_ = sample;

  const auto& r = resampler_;
  // This is the audio taken in but not yet given out. With 441 frames in at 44.1 kHz (10 ms) and
  // 432 out at 48 kHz (9 ms), it is 1 ms plus the latency.
  WideNanos backlog = static_cast<WideNanos>(r.latency.count()) +
                      static_cast<WideNanos>(r.frames_in) * 1'000'000'000 / r.rate -
                      static_cast<WideNanos>(r.frames_out) * 1'000'000'000 / kOutputRate;
  backlog = std::max<WideNanos>(backlog, 0);

  const WideNanos at = static_cast<WideNanos>(callback);
  WideNanos capture_ns = 0;
  // The two forms differ only in where zero is applied; after the final clamp they give the same
  // value.
  if (kind_ == FeedKind::Microphone) {
    capture_ns = std::max<WideNanos>(0, at - delay + *skew_) - backlog;
  } else {
    capture_ns = std::max<WideNanos>(0, at - (delay + backlog) + *skew_);
  }
  stamps_.push(CaptureStamp{position_, static_cast<std::uint64_t>(clamp_to_u64(capture_ns))});
}

std::uint64_t InputFeed::flush_block() {
  auto& filled = resampler_.filled();
  if (filled == 0) return 0;
  const auto count = feed_reference(resampler_, filled, resampler_.out_channels, samples_);
  // Produced frames count even when the ring had no room for them, so drops do not inflate the
  // backlog; the position grows by pushed frames alone.
  resampler_.frames_out += count.produced;
  filled = 0;
  return count.pushed;
}

std::uint64_t InputFeed::take_frame(std::array<float, 2> frame) {
  ++resampler_.frames_in;
  if (!resampler_.resampler) {
    ++resampler_.frames_out;
    return push_reference_frame(frame, resampler_.out_channels, samples_);
  }
  auto& filled = resampler_.filled();
  resampler_.input(0)[filled] = frame[0];
  if (resampler_.out_channels == 2) resampler_.input(1)[filled] = frame[1];
  ++filled;
  return filled == kBlockFrames ? flush_block() : 0;
}

template <class Sample>
void InputFeed::feed(std::span<const Sample> samples, CallbackInstants instants,
                     Clock::time_point now) {
  stamp(instants, now);
  const std::uint32_t group_size = resampler_.channels;
  std::array<float, kMaxChannels> group{};
  std::uint32_t in_group = 0;
  std::uint64_t pushed = 0;

  const auto take_value = [&](float value) {
    group[in_group++] = value;
    if (in_group < group_size) return;
    in_group = 0;
    std::array<float, 2> frame{};
    if (group_size == 1) {
      frame[0] = finite_or_zero(group[0]);
    } else if (resampler_.out_channels == 1) {
      double sum = 0.0;
      for (std::uint32_t i = 0; i < group_size; ++i) sum += group[i];
      frame[0] = finite_or_zero(static_cast<float>(sum / group_size));
    } else {
      // Even channels go left and odd ones right, each side divided by its own count: with three
      // channels, left is the mean of two and right is the third's neighbour, channel 1.
      double left = 0.0;
      double right = 0.0;
      for (std::uint32_t i = 0; i < group_size; i += 2) left += group[i];
      for (std::uint32_t i = 1; i < group_size; i += 2) right += group[i];
      frame[0] = finite_or_zero(static_cast<float>(left / ((group_size + 1) / 2)));
      frame[1] = finite_or_zero(static_cast<float>(right / (group_size / 2)));
    }
    pushed += take_frame(frame);
  };

  const std::size_t channels = device_channels_;
  // A part frame at the end is cut off: 7 samples of 2 channels give 6.
  const std::size_t whole = channels == 0 ? 0 : samples.size() / channels * channels;
  if (kind_ == FeedKind::Microphone && channels == 1) {
    for (std::size_t at = 0; at < whole; ++at) take_value(sanitise(to_float(samples[at])));
  } else if (kind_ == FeedKind::Microphone) {
    // The mean is taken before sanitise, so one NaN channel silences the whole frame; the speaker
    // path below zeroes only the bad sample.
    for (std::size_t at = 0; at < whole; at += channels) {
      double sum = 0.0;
      for (std::size_t c = 0; c < channels; ++c) sum += to_float(samples[at + c]);
      take_value(sanitise(static_cast<float>(sum / static_cast<double>(channels))));
    }
  } else {
    for (std::size_t at = 0; at < whole; ++at) take_value(finite_or_zero(to_float(samples[at])));
  }
  // A part block is flushed now, so no input waits in it for the next callback's stamp.
  if (resampler_.resampler) pushed += flush_block();
  position_ += pushed;
}

}  // namespace marvek::media_worker::reference
