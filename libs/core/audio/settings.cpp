/*
 * Limits an audio settings record in place and compares two records by their device choice,
 * keeping no state of its own.
 */
#include "core/audio/settings.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::core::audio {

void normalize_settings(AudioSettings& settings) {
  // NaN is tested first because comparisons with it are false, so clamp would hand it back
  // unchanged.
  settings.vad_sensitivity = std::isnan(settings.vad_sensitivity)
                                 ? 0.5f
                                 : std::clamp(settings.vad_sensitivity, 0.0f, 1.0f);
  settings.ptt_release_ms = std::min(settings.ptt_release_ms, kMaxPttReleaseMs);
  for (auto* device : {&settings.input_device, &settings.output_device}) {
    if (*device && (*device)->size() > kMaxDeviceId) device->reset();
  }
  // Strictly greater: a record of exactly 64 overrides loses none.
  while (settings.device_overrides.size() > kMaxDeviceOverrides) {
    settings.device_overrides.erase(settings.device_overrides.begin());
  }
}

bool devices_equal(const AudioSettings& a, const AudioSettings& b) {
  return a.input_device == b.input_device && a.output_device == b.output_device &&
         a.echo_cancellation == b.echo_cancellation && a.device_overrides == b.device_overrides;
}

}  // namespace marvek::core::audio
