/*
 * Turns SVG documents and the application icon into shared bitmaps. Both loaders limit the asked
 * size, render through the view helpers and end in one conversion, which yields an RGBA image or
 * hands on the error text.
 */
#include "view/steps/asset_loaders.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "view/app_icon.hpp"

namespace marvek::desktop {
namespace {

Result<std::shared_ptr<const ui::Image>, std::string> to_image(
    Result<view::RenderedImage, std::string> rendered) {
  if (!rendered) return fail(std::move(rendered.error()));
  std::vector<std::uint8_t> rgba = std::move(rendered->bgra);
  // The renderer gives B, G, R, A and the image takes R, G, B, A, so bytes 0 and 2 of each pixel
  // trade places.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  auto image = ui::Image::from_rgba(rendered->width, rendered->height, std::move(rgba));
  if (!image) return fail(image.error().message());
  return *image;
}

}  // namespace

namespace emoji {

std::uint32_t clamp_emoji_size(std::uint32_t size) {
  return std::clamp<std::uint32_t>(size, 1, kMaxEmojiImageSize);
}

Result<std::shared_ptr<const ui::Image>, std::string> load_emoji_image(
    std::span<const EmojiImageAsset> table, EmojiImageKey key) {
  std::span<const unsigned char> document;
  // Both bounds must hold, since a test's table can be shorter than the built-in one.
  if (key.index < kEmojiAssetCount && key.index < table.size()) document = table[key.index].svgz;
  const int edge = static_cast<int>(clamp_emoji_size(key.size));
  return to_image(view::render_svg(document, edge));
}

}  // namespace emoji

namespace assets {

Result<std::shared_ptr<const ui::Image>, std::string> load_app_icon(std::uint32_t size) {
  // The cap of 16384 keeps the cast to int in range; 0 is passed on and fails.
  return to_image(view::app_icon_image(static_cast<int>(std::min<std::uint32_t>(size, 1u << 14))));
}

}  // namespace assets
}  // namespace marvek::desktop
