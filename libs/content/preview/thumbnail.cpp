/*
 * Makes a small card picture out of a fetched image and turns such a picture back into pixels.
 * Making checks sizes, decodes under limits, shrinks to the card's bounds, and then encodes again
 * and again until the bytes fit the budget. Decoding runs the card check on the raw bytes and
 * stated sides first, and only then decodes and compares the real sides with the stated ones. Both
 * functions keep no state and report a failure by its kind.
 */
#include "content/preview/thumbnail.hpp"

#include "content/image/encode.hpp"
#include "content/image/image.hpp"
#include "content/image/pixels.hpp"
#include "link-preview/card/card.hpp"
#include "link-preview/card/text.hpp"

namespace marvek::content::preview {

namespace {

namespace img = content::image;

constexpr std::size_t kBudget = 32'768;
constexpr std::size_t kLargestInput = 2'097'152;
constexpr std::size_t kAltBytes = 512;
constexpr std::uint32_t kCardWidth = 640;
constexpr std::uint32_t kCardHeight = 360;
// Four bytes for each of this many pixels come to 4,294,967,292, which still fits in 32 bits.
constexpr std::uint64_t kLargestPixels = 1'073'741'823;

}  // namespace

Result<CardThumbnail, std::uint8_t> make_thumbnail(ByteView image, std::string_view alt) {
  if (image.empty() || image.size() > kLargestInput || alt.size() > kAltBytes) {
    return fail(kOutOfBounds);
  }
  const img::Limits limits{
      {img::Format::Png, img::Format::Jpeg, img::Format::Gif, img::Format::WebP},
      4'096,
      67'108'864};
  auto decoded = img::decode_limited(image, limits);
  if (!decoded) return fail(kNotAcceptable);
  img::Image current = img::fast_downscale(std::move(decoded->image), kCardWidth, kCardHeight);
  CardThumbnail out;
  out.alt = link_preview::text::clean_text(alt, kAltBytes);
  // The largest picture is tried first, and the first encoding within the budget is returned.
  for (int pass = 0; pass < 8; ++pass) {
    auto png = img::encode_png(current);
    if (!png) return fail(kNotAcceptable);
    if (png->size() <= kBudget) {
      out.image = std::move(*png);
      out.format = PreviewImageFormat::Png;
      out.width = current.width;
      out.height = current.height;
      return out;
    }
    // JPEG has no alpha, so the picture is flattened once here and shared by the three qualities.
    const img::Image flat = img::flatten_on_white(current);
    for (std::uint8_t q : {85, 70, 55}) {
      auto jpeg = img::encode_jpeg(flat, q);
      if (!jpeg) return fail(kNotAcceptable);
      if (jpeg->size() <= kBudget) {
        out.image = std::move(*jpeg);
        out.format = PreviewImageFormat::Jpeg;
        out.width = current.width;
        out.height = current.height;
        return out;
      }
    }
    // The division rounds down: 640 × 360 gives bounds of 480 × 270, while a side of 1 gives 0 and
    // ends the search.
    const std::uint32_t w = 3 * current.width / 4;
    const std::uint32_t h = 3 * current.height / 4;
    if (w == 0 || h == 0) return fail(kOutOfBounds);
    current = img::resize_to_fit(std::move(current), w, h, false);
  }
  return fail(kOutOfBounds);
}

Result<Bytes, std::uint8_t> decode_thumbnail(PreviewImageFormat format, ByteView image,
                                             std::uint32_t width, std::uint32_t height,
                                             std::string_view alt) {
  const link_preview::card::PreviewThumbnail card{
      Bytes(image.begin(), image.end()), std::string(alt), width, height,
      format == PreviewImageFormat::Png ? link_preview::card::kImagePng : std::uint8_t{1}};
  if (link_preview::card::check_thumbnail(card) != link_preview::card::kThumbnailAccepted) {
    return fail(kNotAcceptable);
  }
  const img::Format only = format == PreviewImageFormat::Png ? img::Format::Png : img::Format::Jpeg;
  auto decoded = img::decode_limited(image, img::Limits{{only}, kCardWidth, 67'108'864});
  if (!decoded || decoded->image.width != width || decoded->image.height != height) {
    return fail(kNotAcceptable);
  }
  img::Image rgba = img::to_rgba(std::move(decoded->image));
  // The product is taken in 64 bits and bounded first, so the byte count after it cannot wrap.
  if (std::uint64_t{width} * height > kLargestPixels ||
      rgba.pixels.size() != std::size_t{width} * height * 4) {
    return fail(kNotAcceptable);
  }
  return std::move(rgba.pixels);
}

}  // namespace marvek::content::preview
