#pragma once

// The step rule of level sliders: a key or a step button moves the slider by a whole percent of
// its travel, on the slider's own scale.

#include <cstdint>

namespace marvek::desktop::view {

// Scale kinds: a gain 0..4 on a cube-root scale that never steps over 100 %, a level 0..1 on a
// cube-root scale, and (any other value) a plain 0..1 value.
inline constexpr std::uint8_t kGainScale = 0;
inline constexpr std::uint8_t kLevelScale = 1;
inline constexpr std::uint8_t kLinearScale = 2;

// The value after moving the slider by `step_percent` from `value`; a value that is not finite
// counts as 0.
float volume_step(std::uint8_t kind, int step_percent, float value);

}  // namespace marvek::desktop::view
