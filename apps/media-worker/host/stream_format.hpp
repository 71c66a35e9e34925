#pragma once

// The format rules shared by the microphone and the playback streams: the buffer size asked
// of the device and the formats, channel counts and rates the streams take.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "media-worker/host/device_layer.hpp"

namespace marvek::media_worker::host {

// 10 ms at 48 kHz, the worker's processing block.
inline constexpr std::uint32_t kBufferFrames = 480;

// 480 frames clamped into the device's range; 480 without a range or with an empty one.
std::uint32_t buffer_frames(std::optional<BufferRange> range);

// i16, i32, u16 or f32, 1..=32 channels and 8000..=384000 Hz; otherwise the text naming what
// the streams cannot take ("unsupported sample format u8", "unsupported device format: ...").
Result<void, std::string> check_format(const StreamConfig& config);

}  // namespace marvek::media_worker::host
