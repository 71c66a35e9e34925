/*
 * Converts a value to its place on the slider's 0..1 travel, adds the step there and converts
 * back.
 */
#include "view/steps/value_step.hpp"

#include <algorithm>
#include <cmath>

namespace marvek::desktop::view {

float volume_step(std::uint8_t kind, int step_percent, float value) {
  const float top = kind == kGainScale ? 4.0f : 1.0f;
  const float c = std::isfinite(value) ? std::clamp(value, 0.0f, top) : 0.0f;
  float d = c;
  if (kind == kGainScale) {
    d = std::cbrt(c / 4.0f);
  } else if (kind == kLevelScale) {
    d = std::cbrt(c);
  }
  const float next = std::clamp(static_cast<float>(step_percent) * 0.01f + d, 0.0f, 1.0f);
  if (kind == kGainScale) {
    // The slider's place of 100 %: a step that reaches or passes it stops there.
    const float unity = std::cbrt(0.25f);
    // The stop is at about 0.63: from 0.9 (place 0.608), +5 % would reach 0.658 and returns 1.0.
    // Starting at exactly 1.0 neither test holds, so the next step can leave.
    if ((value < 1.0f && next >= unity) || (value > 1.0f && next <= unity)) return 1.0f;
  }
  if (next <= 0.0f) return 0.0f;
  if (next >= 1.0f) return top;
  if (kind == kGainScale) return 4.0f * next * next * next;
  if (kind == kLevelScale) return next * next * next;
  return next;
}

}  // namespace marvek::desktop::view
