#pragma once

// Removal of an image file's metadata without decoding its pixels: the container is walked, the
// pieces a viewer needs are copied byte for byte, everything else is dropped, and at most one
// piece is made anew: the Exif orientation, so that a turned photograph still shows upright.
// JPEG, PNG (animated too), WebP, GIF and BMP are understood; anything else, and any file whose
// structure is broken, gives nothing.

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace marvek::content::strip {

// The cleaned file, always of the input's format, or nothing.
std::optional<Bytes> strip_metadata(ByteView file);

// One PNG chunk: length, type, data and the CRC-32 of type and data.
Bytes png_chunk(const std::array<std::uint8_t, 4>& type, ByteView data);

// The orientation (1 to 8) of a TIFF structure's first directory, optionally behind "Exif\0\0";
// nothing when it has none or is malformed.
std::optional<std::uint8_t> read_orientation(ByteView tiff);

// The orientation the file's first Exif block gives, as the walk of strip_metadata finds it;
// nothing when there is none or the file is not one the walk understands.
std::optional<std::uint8_t> file_orientation(ByteView file);

}  // namespace marvek::content::strip
