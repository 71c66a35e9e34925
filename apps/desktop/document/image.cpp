/*
 * Decodes base64 text into an image, checking the edges and the text length before any memory is
 * taken, and gives null on each failure.
 */
#include "document/image.hpp"

#include <sodium.h>

#include <vector>

namespace marvek::desktop::document {

std::shared_ptr<const ui::Image> decode_rgba_image(std::uint32_t width, std::uint32_t height,
                                                   std::string_view base64) {
  if (width < 1 || width > kMaxImageEdge || height < 1 || height > kMaxImageEdge) return nullptr;
  // Widened first, so the product is computed in size_t; the largest image needs 67,108,864 bytes.
  // A 1×1 image expects 4 bytes, which allows (4 + 2) / 3 * 4 = 8 characters.
  const std::size_t expected = std::size_t{width} * height * 4;
  // Checked before allocating: base64 of `expected` bytes is at most this long.
  if (base64.size() > (expected + 2) / 3 * 4) return nullptr;
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return nullptr;
  std::vector<std::uint8_t> rgba(expected);
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium does not treat trailing characters as an error, so end is
  // compared with the end of the text.
  if (sodium_base642bin(rgba.data(), rgba.size(), base64.data(), base64.size(), nullptr, &written,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size() || written != expected) {
    return nullptr;
  }
  auto image = ui::Image::from_rgba(width, height, std::move(rgba));
  if (!image) return nullptr;
  return *image;
}

}  // namespace marvek::desktop::document
