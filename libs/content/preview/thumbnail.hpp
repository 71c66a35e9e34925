#pragma once

// The one picture of a link-preview card: made from a fetched image, and decoded back into
// pixels only after it is checked to be exactly what make_thumbnail could have made.

#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "ipc/records/content.hpp"

namespace marvek::content::preview {

using ipc::records::PreviewImageFormat;

inline constexpr std::uint8_t kOutOfBounds = 2;  // failure kinds
inline constexpr std::uint8_t kNotAcceptable = 8;

struct CardThumbnail {
  Bytes image;  // 1 to 32,768 bytes
  std::string alt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PreviewImageFormat format = PreviewImageFormat::Png;
};

// A PNG when it fits 32,768 bytes, else a JPEG at 85, 70 or 55 on white, shrinking by 3/4 for at
// most 8 passes; kind 2 out of bounds or never small enough, kind 8 not an acceptable image.
Result<CardThumbnail, std::uint8_t> make_thumbnail(ByteView image, std::string_view alt);

// The RGBA pixels of a checked card picture; kind 8 for anything else.
Result<Bytes, std::uint8_t> decode_thumbnail(PreviewImageFormat format, ByteView image,
                                             std::uint32_t width, std::uint32_t height,
                                             std::string_view alt);

}  // namespace marvek::content::preview
