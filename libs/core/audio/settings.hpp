#pragma once

// The shared rules of the audio settings record: the desktop applies them before it sends a
// Configure, and the media worker again on receipt.

#include "ipc/media/audio_settings.hpp"

namespace marvek::core::audio {

using ipc::media::AudioSettings;
using ipc::media::EchoMode;
using ipc::media::TransmitMode;

inline constexpr std::size_t kMaxDeviceId = 512;
inline constexpr std::size_t kMaxDeviceOverrides = 64;
inline constexpr std::uint32_t kMaxPttReleaseMs = 2'000;

// Brings the record within its ranges, in place; cannot fail. The sensitivity is held to [0, 1]
// (not a number reads as 0.5), the release delay to 2,000 ms, a device id over 512 bytes is
// dropped, and while more than 64 overrides remain the one with the smallest device id goes.
void normalize_settings(AudioSettings& settings);

// Whether the two records choose the same devices: input and output device, echo cancellation
// and the per-device overrides. The other values take no part.
bool devices_equal(const AudioSettings& a, const AudioSettings& b);

}  // namespace marvek::core::audio
