#pragma once

// Decoded pictures and the guarded decode step of the content worker. Every decode names the
// formats it accepts (recognised from the leading bytes only), a largest side and a largest
// amount of decoder memory, against which the decoded buffer counts; only the first frame of an
// animation is decoded.

#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace marvek::content::image {

// The codes are fixed: 0 and 1 are also the card formats of link previews.
enum class Format : std::uint8_t { Png = 0, Jpeg = 1, Gif = 2, WebP = 3, Bmp = 8, Ico = 9 };

class Formats {
 public:
  constexpr Formats(std::initializer_list<Format> formats) {
    for (Format f : formats) bits_ |= 1u << static_cast<unsigned>(f);
  }
  constexpr bool has(Format f) const { return (bits_ >> static_cast<unsigned>(f)) & 1u; }

 private:
  std::uint32_t bits_ = 0;
};

// The format of a file from its first bytes (at most 16 are looked at).
std::optional<Format> sniff(ByteView bytes);

// 8-bit samples, rows from the top without padding: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;
  Bytes pixels;

  bool has_alpha() const noexcept { return channels == 2 || channels == 4; }
  std::size_t size_bytes() const noexcept { return std::size_t{width} * height * channels; }
  friend bool operator==(const Image&, const Image&) = default;
};

struct Decoded {
  Image image;
  std::uint8_t orientation = 1;  // Exif orientation 1 to 8; 1 when the file names none
};

struct Limits {
  Formats formats;
  std::uint32_t largest_side;
  std::uint64_t memory;  // bytes of decoder memory, the decoded buffer included
};

// The first frame of the file, or nothing: an unknown or unlisted format, a side of 0 or over
// the limit, a buffer over the memory amount, or any decoding error.
std::optional<Decoded> decode_limited(ByteView bytes, const Limits& limits);

// The PNG step of `decode_limited`; `fast` false reads the image data with libpng alone, the
// reading the faster one must match.
std::optional<Image> decode_png(ByteView bytes, const Limits& limits, bool fast);

}  // namespace marvek::content::image
