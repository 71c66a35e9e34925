/*
 * Turns encoded image files into small pictures: RGBA blocks, PNG thumbnails, and an image element
 * that fits a byte budget. Each entry point decodes under its own limits and shrinks the picture
 * before converting or encoding it. `fit_to_limit` also applies the orientation, then tries JPEG
 * qualities against a PNG and shrinks the picture again until the element fits or a side reaches
 * zero.
 */
#include "content/image/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/image/encode.hpp"
#include "content/image/image.hpp"
#include "content/image/pixels.hpp"

namespace marvek::content::image {

namespace {

constexpr Limits kBlockLimits{
    {Format::Png, Format::Jpeg, Format::Gif, Format::WebP}, 4'096, 67'108'864};
// The only one of the three sets that accepts Ico files.
constexpr Limits kSmallLimits{
    {Format::Png, Format::Jpeg, Format::Gif, Format::Ico, Format::Bmp, Format::WebP},
    1'024,
    16'777'216};
constexpr Limits kFitLimits{
    {Format::Png, Format::Jpeg, Format::Gif, Format::Bmp, Format::WebP}, 8'192, 268'435'456};

block::Image rgba_block(Image image) {
  image = to_rgba(std::move(image));
  return image_block(image.width, image.height, image.pixels);
}

std::optional<block::Image> boxed_block(ByteView file, const Limits& limits, std::uint32_t w,
                                        std::uint32_t h) {
  auto decoded = decode_limited(file, limits);
  if (!decoded) return std::nullopt;
  // Shrinking first keeps the RGBA copy small.
  return rgba_block(fast_downscale(std::move(decoded->image), w, h));
}

// The box a picture must fit at first, and the JPEG qualities to try in it, best first: the first
// that meets the budget wins.
struct Tier {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t qualities[3];
};
constexpr Tier kLow{800, 500, {70, 55, 40}};
constexpr Tier kHigh{1'600, 1'000, {85, 70, 55}};

}  // namespace

std::optional<block::Image> fitted_block(ByteView file, std::uint32_t box_width,
                                         std::uint32_t box_height) {
  return boxed_block(file, kBlockLimits, box_width, box_height);
}

std::optional<block::Image> small_block(ByteView file) {
  return boxed_block(file, kSmallLimits, 64, 64);
}

std::optional<Thumbnail> png_thumbnail(ByteView file, std::uint32_t box_width,
                                       std::uint32_t box_height) {
  auto decoded = decode_limited(file, kBlockLimits);
  if (!decoded) return std::nullopt;
  Image image = to_rgba(fast_downscale(std::move(decoded->image), box_width, box_height));
  auto png = encode_png(image);
  if (!png) return std::nullopt;
  // The size reported is that of the shrunken picture, not of the box asked for.
  return Thumbnail{image.width, image.height, std::move(*png)};
}

// A `size` of 0 picks the low tier and any other value the high one. Fails when the file cannot be
// decoded or encoded, or when no size above zero meets the budget.
Result<Fitted, ContentError> fit_to_limit(ByteView file, std::uint32_t limit, std::uint8_t size) {
  const std::uint32_t budget = std::min(limit, kFitBudgetCap);
  const Tier& tier = size == 0 ? kLow : kHigh;
  auto decoded = decode_limited(file, kFitLimits);
  if (!decoded) return fail(ContentError::invalid_image());
  Image image = std::move(decoded->image);
  const std::uint8_t orientation = decoded->orientation;
  if (image.has_alpha()) {
    image = to_rgba(std::move(image));
    premultiply_round_trip(image);
  }
  // Orientations 5 to 8 swap width and height, and the resize runs before the turn. So the low
  // tier fits such a picture into 500 by 800, which becomes 800 by 500 once turned.
  const bool turned = orientation >= 5 && orientation <= 8;
  const std::uint32_t box_w = turned ? tier.height : tier.width;
  const std::uint32_t box_h = turned ? tier.width : tier.height;
  if (image.width > box_w || image.height > box_h) {
    image = resize_to_fit(std::move(image), box_w, box_h);
  }
  image = apply_orientation(std::move(image), orientation);

  // Made once, before the loop, so the preview does not suffer from the repeated shrinking.
  // `image` is copied here because the loop still needs it.
  Image preview =
      image.width <= 128 && image.height <= 128 ? image : resize_copy_to_fit(image, 128, 128);
  Fitted result{{}, rgba_block(std::move(preview))};

  for (;;) {
    // The PNG only matters when it is no longer than a JPEG of the pass (it is then the candidate,
    // or the smallest file), and a photograph's PNG is many times longer: so each JPEG comes
    // first, and the PNG is encoded only up to that JPEG's length. Known longer than
    // `png_longer_than` bytes when it stopped there.
    std::optional<Bytes> png;
    std::size_t png_longer_than = 0;
    bool png_stopped = false;
    // Answers false only when `png` is filled, which the caller relies on when it reads `*png`;
    // nothing means the encoder failed. If the PNG stopped at 90,000 bytes, a later JPEG of 60,000
    // is answered without encoding again, but one of 95,000 needs a new try.
    const auto png_is_longer = [&](std::size_t jpeg_size) -> std::optional<bool> {
      if (png) return png->size() > jpeg_size;
      if (png_stopped && jpeg_size <= png_longer_than) return true;
      auto encoded = encode_png_within(image, jpeg_size);
      if (encoded) {
        png = std::move(*encoded);
        return png->size() > jpeg_size;
      }
      if (encoded.error() == PngStop::Failed) return std::nullopt;
      png_stopped = true;
      png_longer_than = jpeg_size;
      return true;
    };
    // An RGB picture is already its own flattening.
    Image flat_copy;
    const bool rgb = image.channels == 3 && !image.has_alpha();
    if (!rgb) flat_copy = flatten_on_white(image);
    const Image& flat = rgb ? image : flat_copy;
    std::size_t smallest_jpeg = std::numeric_limits<std::size_t>::max();
    for (std::uint8_t q : tier.qualities) {
      auto jpeg = encode_jpeg(flat, q);
      if (!jpeg) return fail(ContentError::invalid_image());
      smallest_jpeg = std::min(smallest_jpeg, jpeg->size());
      // A tie keeps the PNG.
      const auto use_jpeg = png_is_longer(jpeg->size());
      if (!use_jpeg) return fail(ContentError::invalid_image());
      std::string element = img_element(*use_jpeg, *use_jpeg ? *jpeg : *png);
      // The finished element is measured, not the image file inside it.
      if (element.size() <= budget) {
        result.message = std::move(element);
        return result;
      }
    }
    // A stopped PNG is longer than one of the JPEGs, so never the smallest.
    const std::size_t smallest = png ? std::min(png->size(), smallest_jpeg) : smallest_jpeg;
    // File size goes roughly with the area, so the sides shrink by the square root. With a budget
    // of 144,000 and a smallest file of 400,000, the root is about 0.5 and `s` about 0.475: 790 by
    // 500 becomes 375 by 237. The cap holds `s` to at most 0.8075, so each pass asks for a clearly
    // smaller picture and the loop ends.
    const double s =
        std::min(std::sqrt((budget / 1.44) / static_cast<double>(smallest)), 0.85) * 0.95;
    const auto side = [&](std::uint32_t v) {
      // The clamp keeps the value within 32 bits, since converting a double outside that range is
      // undefined.
      return static_cast<std::uint32_t>(std::clamp(std::trunc(v * s), 0.0, 4294967295.0));
    };
    const std::uint32_t w = side(image.width);
    const std::uint32_t h = side(image.height);
    if (w == 0 || h == 0) return fail(ContentError::image_too_large(budget));
    image = resize_to_fit(std::move(image), w, h);
  }
}

}  // namespace marvek::content::image
