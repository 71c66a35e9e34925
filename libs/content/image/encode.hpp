#pragma once

// The only files the content worker hands out: PNG and baseline JPEG that it encoded itself.

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "content/image/image.hpp"

namespace marvek::content::image {

// 8-bit RGB (colour type 2) without alpha, RGBA (type 6) with it; no interlacing, the fast
// compression level, adaptive filtering, no metadata chunks. Nothing when the encoder fails.
std::optional<Bytes> encode_png(const Image& image);

// `encode_png` for a caller that only needs the file when it is at most `cap` bytes long: the
// encoder stops as soon as its output passes the cap (`Longer`).
enum class PngStop { Failed, Longer };
Result<Bytes, PngStop> encode_png_within(const Image& image, std::size_t cap);

// Baseline JFIF of an RGB picture at `quality`: the standard tables scaled by the IJG rule, all
// three components sampled 1 × 1, no other segment. Nothing for a side of 0 or over 65,535.
std::optional<Bytes> encode_jpeg(const Image& rgb, std::uint8_t quality);

// "<img src=\"data:image/...;base64,...\" />" with the escaped, line-wrapped Base64 that voice
// servers take.
std::string img_element(bool jpeg, ByteView file);

}  // namespace marvek::content::image
