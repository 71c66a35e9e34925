#pragma once

// The speaker recording that feeds the worker's own echo canceller: the running input stream
// and the consumer ends of its 48 kHz reference ring and its capture stamps.

#include <cstdint>
#include <memory>

#include "media-worker/host/device_layer.hpp"
#include "media-worker/reference/feed.hpp"
#include "media-worker/reference/sample_ring.hpp"

namespace marvek::media_worker::reference {

// 0.4 s at 48 kHz.
inline constexpr std::size_t kReferenceRingFrames = 19'200;

struct ReferenceStream {
  std::unique_ptr<host::Stream> stream;  // dropping it stops the recording
  RingConsumer<float> samples;           // out_channels samples per frame, interleaved
  RingConsumer<CaptureStamp> timing;
  std::uint32_t out_channels = 1;
};

}  // namespace marvek::media_worker::reference
