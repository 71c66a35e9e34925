#pragma once

// Colours. Views write colours as RGB(A) bytes, mostly as light/dark pairs; the UI layer keeps
// HSLA, which the renderer converts back.

#include <cstdint>

namespace marvek::ui {

struct Hsla {
  float h = 0;  // 0..1 (fraction of a full turn)
  float s = 0;
  float l = 0;
  float a = 0;

  bool transparent() const { return a <= 0; }
  Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
  Hsla fade(float factor) const { return {h, s, l, a * factor}; }
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

Hsla rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// `alpha` is 0..1.
Hsla rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha);
// 0xRRGGBBAA.
Hsla rgba_u32(std::uint32_t rrggbbaa);
Hsla hsla(float h, float s, float l, float a);
Rgba8 to_rgba8(const Hsla& c);

inline Hsla white() { return {0, 0, 1, 1}; }
inline Hsla black() { return {0, 0, 0, 1}; }
inline Hsla transparent_black() { return {0, 0, 0, 0}; }

// The process-wide theme flag: true for the light theme. Set by the appearance code, read when
// a view picks a colour of a pair.
void set_light_theme(bool light);
bool light_theme();

// A colour given for both themes.
struct ThemedColor {
  Hsla light;
  Hsla dark;
  Hsla resolve() const { return light_theme() ? light : dark; }
};

inline ThemedColor themed(Hsla light, Hsla dark) { return {light, dark}; }

}  // namespace marvek::ui
