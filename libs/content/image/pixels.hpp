#pragma once

// Size fitting, resizing, orientation and colour conversions of decoded pictures.

#include <cstdint>

#include "content/image/image.hpp"

namespace marvek::content::image {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size of a w × h picture scaled to touch a W × H box (a side of 0 counts as 1), keeping its
// aspect: each side max(1, side × ratio) rounded half away from zero.
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
              std::uint32_t box_height);

// Box averaging into the fitted size, each source pixel counted in exactly one target pixel;
// only when the picture is wider or taller than the box, never enlarging.
Image fast_downscale(Image image, std::uint32_t box_width, std::uint32_t box_height);

// The picture resampled into the fitted size with a triangle filter whose support widens with
// the reduction; unchanged when the box is its size. With `premultiply`, RGBA is resized with
// premultiplied alpha (the integer rule of premultiply_round_trip).
Image resize_to_fit(Image image, std::uint32_t box_width, std::uint32_t box_height,
                    bool premultiply = true);
// `resize_to_fit` of a picture that stays as it is, without copying it first.
Image resize_copy_to_fit(const Image& image, std::uint32_t box_width, std::uint32_t box_height);

// Each colour channel of an RGBA picture through (c × a + 127) / 255 and back through
// min(255, (c × 255 + a / 2) / a); alpha 0 becomes 0, 0, 0, 0.
void premultiply_round_trip(Image& rgba);

// Turns the picture upright for an Exif orientation 1 to 8.
Image apply_orientation(Image image, std::uint8_t orientation);

Image to_rgba(Image image);
Image to_rgb(Image image);  // drops alpha

// 8-bit RGB: with alpha, composited onto white as (c × a + (255 - a) × 255) / 255.
Image flatten_on_white(Image image);

}  // namespace marvek::content::image
