/*
 * Settles what is asked of a device before a stream is opened: a buffer size that fits its range,
 * and a check of format, channels and rate.
 */
#include "media-worker/host/stream_format.hpp"

#include <fmt/format.h>

#include "media-worker/reference/resampler.hpp"

namespace marvek::media_worker::host {

std::uint32_t buffer_frames(std::optional<BufferRange> range) {
  // A range whose minimum exceeds its maximum counts as none. Otherwise 64 to 256 gives 256, and
  // 512 to 2048 gives 512.
  if (!range || range->min > range->max) return kBufferFrames;
  if (kBufferFrames > range->max) return range->max;
  if (range->min > kBufferFrames) return range->min;
  return kBufferFrames;
}

Result<void, std::string> check_format(const StreamConfig& config) {
  switch (config.format) {
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U16:
    case SampleFormat::F32:
      break;
    default:
      return tl::unexpected(
          fmt::format("unsupported sample format {}", format_name(config.format)));
  }
  // Reached only with an accepted sample format, so a format error is reported first.
  if (config.channels < 1 || config.channels > reference::kMaxChannels || config.rate < 8'000 ||
      config.rate > 384'000) {
    return tl::unexpected(fmt::format("unsupported device format: {} channels at {} Hz",
                                      config.channels, config.rate));
  }
  return {};
}

}  // namespace marvek::media_worker::host
