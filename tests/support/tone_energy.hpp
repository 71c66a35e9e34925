#pragma once

// How loud one frequency is in a stretch of 48 kHz samples, for the tests that check which tone
// a peer heard.

#include <cmath>
#include <cstddef>
#include <numbers>

namespace marvek::test {

// Energy of `samples` at `hz` (Goertzel) per sample, at 48 kHz.
inline double energy_at(const float* samples, std::size_t n, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / 48'000.0;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(n);
}

}  // namespace marvek::test
