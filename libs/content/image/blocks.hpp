#pragma once

// The operations behind the image requests of the content role: one-block image documents,
// PNG thumbnails and the re-encoding of an image until its message fits a server's limit.

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "content/document/document.hpp"
#include "content/error/content_error.hpp"

namespace marvek::content::image {

// PNG, JPEG, GIF or WebP up to 4,096 a side and 64 MiB, shrunk into the box when larger.
std::optional<block::Image> fitted_block(ByteView file, std::uint32_t box_width,
                                         std::uint32_t box_height);

// As fitted_block into 64 × 64, ICO and BMP included, up to 1,024 a side and 16 MiB.
std::optional<block::Image> small_block(ByteView file);

struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes png;
};
// An RGBA PNG of the picture shrunk into the box when larger.
std::optional<Thumbnail> png_thumbnail(ByteView file, std::uint32_t box_width,
                                       std::uint32_t box_height);

struct Fitted {
  std::string message;  // the image element carrying the re-encoded picture
  block::Image preview;
};
// The smallest-working re-encoding whose element is at most min(limit, 262,144) bytes; `size` 0
// works in 800 × 500 with JPEG qualities 70, 55, 40, the others in 1,600 × 1,000 with 85, 70, 55.
Result<Fitted, ContentError> fit_to_limit(ByteView file, std::uint32_t limit, std::uint8_t size);

inline constexpr std::uint32_t kFitBudgetCap = 262'144;

}  // namespace marvek::content::image
