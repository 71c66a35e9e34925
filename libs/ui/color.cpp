/*
 * Converts between 8-bit RGBA and the float HSLA that the UI keeps, and holds the theme flag as
 * one process-wide atomic. The flag is read and written in relaxed order, as no other data is
 * published through it.
 */
#include "ui/color.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace marvek::ui {

namespace {

std::atomic<bool> g_light_theme{true};

}  // namespace

Hsla rgba(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8, float alpha) {
  // A grey has no spread between channels (`d` is 0) and keeps hue and saturation 0. Adding 6 when
  // red leads and green is below blue keeps the hue positive: 255, 0, 128 gives -0.502 + 6, and
  // after the division by 6 about 0.916.
  const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2;
  float h = 0, s = 0;
  const float d = mx - mn;
  if (d > 0) {
    s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    if (mx == r) {
      h = (g - b) / d + (g < b ? 6 : 0);
    } else if (mx == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    h /= 6;
  }
  return {h, s, l, std::clamp(alpha, 0.0f, 1.0f)};
}

Hsla rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return rgba(r, g, b, 1.0f); }

Hsla rgba_u32(std::uint32_t v) {
  return rgba(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
              static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v) / 255.0f);
}

Hsla hsla(float h, float s, float l, float a) { return {h, s, l, a}; }

Rgba8 to_rgba8(const Hsla& c) {
  auto channel = [&](float t) {
    const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const float p = 2 * c.l - q;
    // The caller shifts the hue by a third either way, so it is wrapped into 0..1 first: red's
    // blue channel arrives as -1/3 and becomes 2/3.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  };
  auto byte = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  if (c.s == 0) return {byte(c.l), byte(c.l), byte(c.l), byte(c.a)};
  return {byte(channel(c.h + 1.0f / 3)), byte(channel(c.h)), byte(channel(c.h - 1.0f / 3)),
          byte(c.a)};
}

void set_light_theme(bool light) { g_light_theme.store(light, std::memory_order_relaxed); }
bool light_theme() { return g_light_theme.load(std::memory_order_relaxed); }

}  // namespace marvek::ui
