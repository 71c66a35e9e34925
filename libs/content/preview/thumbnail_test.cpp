/*
 * Runs generated pictures through make_thumbnail and decode_thumbnail. The sources are seeded
 * noise or smooth waves, encoded as PNG, so the tests need no picture files. Three tests follow a
 * picture to its card and back to pixels, and the last one checks which kind each refusal gives.
 */
#include "content/preview/thumbnail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "content/image/encode.hpp"
#include "content/image/image.hpp"

namespace marvek::content::preview {
namespace {

using image::Image;

// The fixed seed gives the same bytes in each run. Noise hardly compresses, so the size of its PNG
// stays close to that of the raw pixels.
Image noise(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 3) {
  Image image{w, h, channels, Bytes(std::size_t{w} * h * channels)};
  std::mt19937 random(5);
  for (auto& b : image.pixels) b = static_cast<std::uint8_t>(random());
  return image;
}

// Smooth shapes with a little grain: its PNG is far over the budget, its JPEG is not.
Image photo(std::uint32_t w, std::uint32_t h, std::uint8_t channels) {
  Image image = noise(w, h, channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Only the colours are redrawn; a fourth channel keeps its noise as alpha.
      for (std::uint8_t c = 0; c < 3; ++c) {
        std::uint8_t& v = image.pixels[(std::size_t{y} * w + x) * channels + c];
        // The wave runs from 38 to 218 and the grain adds up to 7, so the sum of at most 225 fits
        // in a byte.
        v = static_cast<std::uint8_t>(
            128 + 90 * std::sin(x / (30.0 + 10 * c)) * std::cos(y / 40.0) + (v & 7));
      }
    }
  }
  return image;
}

TEST(CardThumbnail, PhotoBecomesAJpegOfTheCardSize) {
  const auto made = make_thumbnail(image::encode_png(photo(1280, 720, 3)).value(), "  a\tphoto ");
  ASSERT_TRUE(made) << int(made.error());
  EXPECT_EQ(made->format, PreviewImageFormat::Jpeg);
  EXPECT_EQ(made->width, 640u);
  EXPECT_EQ(made->height, 360u);
  EXPECT_LE(made->image.size(), 32'768u);
  EXPECT_EQ(made->alt, "a photo");
  // What was made decodes back through the card check.
  const auto pixels = decode_thumbnail(made->format, made->image, 640, 360, made->alt);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->size(), 640u * 360 * 4);
}

TEST(CardThumbnail, SmallPngStaysPngWithItsAlpha) {
  Image icon = noise(32, 32, 4);
  const auto made = make_thumbnail(image::encode_png(icon).value(), "   ");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->format, PreviewImageFormat::Png);
  EXPECT_EQ(made->alt, "");
  const auto pixels = decode_thumbnail(PreviewImageFormat::Png, made->image, 32, 32, "");
  ASSERT_TRUE(pixels);
  // The raw icon is 32 × 32 × 4 = 4,096 bytes and already within the card's sides, so a lossless
  // PNG must give back the same pixels.
  EXPECT_EQ(*pixels, icon.pixels);
}

TEST(CardThumbnail, TransparencyShowsWhiteInAJpeg) {
  Image clear = photo(1280, 720, 4);
  // Alpha from the noise is made opaque first, so that only the top 64 rows are clear.
  for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 255;
  for (std::size_t i = 0; i < 1280 * 64 * 4; i += 4) clear.pixels[i + 3] = 0;  // the top rows
  const auto made = make_thumbnail(image::encode_png(clear).value(), "");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->format, PreviewImageFormat::Jpeg);
  const auto pixels = decode_thumbnail(made->format, made->image, 640, 360, "");
  ASSERT_TRUE(pixels);
  // Halving 1280 × 720 turns the 64 clear rows into 32, so row 10 is well inside them. The bound
  // of 245 leaves room for JPEG loss.
  const std::size_t at = (10 * 640 + 10) * 4;
  for (int c = 0; c < 3; ++c) EXPECT_GT((*pixels)[at + c], 245) << c;
}

TEST(CardThumbnail, RefusalsAndTheirKinds) {
  const Bytes png = image::encode_png(noise(100, 100)).value();
  // One byte over the limit of 512.
  EXPECT_EQ(make_thumbnail(png, std::string(513, 'a')).error(), kOutOfBounds);
  EXPECT_EQ(make_thumbnail({}, "").error(), kOutOfBounds);
  EXPECT_EQ(make_thumbnail(Bytes{'n', 'o', 'p', 'e'}, "").error(), kNotAcceptable);

  const struct {
    const char* what;
    PreviewImageFormat format;
    std::uint32_t width, height;
    const char* alt;
  } refused[] = {
      {"header 100 × 100, card 100 × 99", PreviewImageFormat::Png, 100, 99, ""},
      {"PNG bytes named JPEG", PreviewImageFormat::Jpeg, 100, 100, ""},
      {"alt with two spaces", PreviewImageFormat::Png, 100, 100, "a  b"},
      {"alt with an edge space", PreviewImageFormat::Png, 100, 100, "a "},
  };
  // Each row differs in one respect from the accepted call after the loop, which shows that the
  // PNG itself is not the cause.
  for (const auto& c : refused) {
    EXPECT_EQ(decode_thumbnail(c.format, png, c.width, c.height, c.alt).error(), kNotAcceptable)
        << c.what;
  }
  EXPECT_TRUE(decode_thumbnail(PreviewImageFormat::Png, png, 100, 100, "a b"));
  // A card that is too large to be one is refused before decoding.
  const Bytes wide = image::encode_png(Image{641, 1, 3, Bytes(641 * 3, 1)}).value();
  // The width is one over the card's 640, while the single-coloured row keeps the file small.
  EXPECT_EQ(decode_thumbnail(PreviewImageFormat::Png, wide, 641, 1, "").error(), kNotAcceptable);
}

}  // namespace
}  // namespace marvek::content::preview
