// The image primitives on files other programs wrote (ImageMagick, the WebP tools, exiftool),
// and our own files read back by them (ImageMagick's identify and compare, djpeg).
#include <gtest/gtest.h>

#include <string>

#include "content-worker/tools.hpp"
#include "content/image/blocks.hpp"
#include "content/image/encode.hpp"
#include "content/image/image.hpp"
#include "support/temp_dir.hpp"

namespace marvek {
namespace {

using namespace content::image;
using testing::read_file;
using testing::sh;
using testing::write_file;

// Checks image decoding, scaling and encoding against outside command-line tools, in both
// directions. The tests create source files with shell commands in a temporary directory that
// belongs to the fixture, then decode them under one generous set of limits and look at size,
// orientation or pixels. Pixels are compared by writing the decoded image as our own PNG and
// letting compare count the differences from the source. The last test goes the other way and has
// the tools read what our encoders wrote.
const Limits kAll{{Format::Png, Format::Jpeg, Format::Gif, Format::WebP, Format::Bmp, Format::Ico},
                  8'192,
                  1u << 28};

class ImageRealFiles : public ::testing::Test {
 protected:
  // `command -v` ends with a non-zero status for a tool that is not on the path; the first one
  // missing skips the test.
  void SetUp() override {
    for (const char* tool : {"img2webp", "compare", "identify", "djpeg", "exiftool"}) {
      if (sh(dir_.path(), std::string("command -v ") + tool).status != 0) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
  }
  // The assertion returns from this helper only. The calling test carries on after a failed
  // command, so later failures may just follow from this one.
  void make(const std::string& command) {
    const auto r = sh(dir_.path(), command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  // A failed decode is recorded and an empty Decoded returned, so the test goes on without
  // touching a missing value.
  Decoded decode(const std::string& name) {
    auto d = decode_limited(read_file(dir_ / name), kAll);
    EXPECT_TRUE(d) << name;
    return d ? std::move(*d) : Decoded{};
  }
  // Whether our PNG of the decoded file shows exactly the pixels ImageMagick sees in it.
  // A 16-bit source is compared to within one step of 8 bits.
  void expect_same_pixels(const std::string& name, const char* fuzz = "0") {
    const Decoded d = decode(name);
    write_file(dir_ / (name + ".ours.png"), encode_png(d.image).value());
    // The AE metric is the number of differing pixels, so "0" means that none differ. "[0]" picks
    // the first frame of the source, and compare prints the metric on standard error, so `out` has
    // to include that stream.
    const auto diff =
        sh(dir_.path(), std::string("compare -quiet -fuzz ") + fuzz + " -metric AE '" + name +
                            "[0]' '" + name + ".ours.png' null:");
    EXPECT_EQ(diff.out, "0") << name;
  }
  testing::TempDir dir_;
};

TEST_F(ImageRealFiles, AnimationsGiveTheirFirstFrame) {
  // Red comes first and blue second, so a single pixel tells which frame was decoded.
  make(
      "/usr/bin/convert -size 8x6 xc:red red.png && /usr/bin/convert -size 8x6 xc:blue blue.png"
      " && /usr/bin/convert -delay 10 red.png blue.png -loop 0 anim.gif"
      " && img2webp -lossless -loop 0 red.png -d 100 blue.png -o anim.webp");
  for (const char* name : {"anim.gif", "anim.webp"}) {
    const Decoded d = decode(name);
    ASSERT_EQ(d.image.width, 8u) << name;
    ASSERT_EQ(d.image.height, 6u) << name;
    const Image rgba = d.image;
    // The first pixel must be 255, 0, 0; the second frame would give 0, 0, 255.
    EXPECT_EQ(rgba.pixels[0], 255) << name;
    EXPECT_EQ(rgba.pixels[1], 0) << name;
    EXPECT_EQ(rgba.pixels[2], 0) << name;
  }
}

TEST_F(ImageRealFiles, DecodesWhatImageMagickShows) {
  // The order matters: alpha.png is the source of b32.bmp and interlaced.png, and clear.gif that
  // of palette.png. The `&&` chain stops at the first failure, which make then reports.
  make(
      "/usr/bin/convert -size 37x23 gradient:red-blue -depth 8 base.png"
      " && /usr/bin/convert base.png -alpha set -channel A -evaluate set 50% +channel alpha.png"
      " && /usr/bin/convert base.png bmp3:b24.bmp && /usr/bin/convert alpha.png b32.bmp"
      " && /usr/bin/convert base.png -colors 16 -type palette bmp3:b4.bmp"
      " && /usr/bin/convert base.png -colors 200 gif.gif"
      " && /usr/bin/convert -size 5x5 xc:none -fill red -draw 'point 2,2' clear.gif"
      " && /usr/bin/convert base.png -interlace GIF interlaced.gif"
      " && /usr/bin/convert base.png -colorspace gray -depth 16 grey16.png"
      " && /usr/bin/convert base.png -depth 16 -define png:exclude-chunks=gAMA,cHRM,sRGB rgb16.png"
      " && /usr/bin/convert alpha.png -interlace PNG interlaced.png && /usr/bin/convert clear.gif "
      "png8:palette.png"
      " && /usr/bin/convert base.png -define webp:lossless=true lossless.webp");
  // These are compared without tolerance. Reducing the colours for the GIF and the 4-bit BMP loses
  // nothing here, because both sides read the file after that step.
  for (const char* name : {"b24.bmp", "b32.bmp", "b4.bmp", "gif.gif", "clear.gif", "interlaced.gif",
                           "lossless.webp", "alpha.png", "interlaced.png", "palette.png"}) {
    expect_same_pixels(name);
  }
  // Samples as stored: a 16-bit file without gAMA is not taken as linear light.
  expect_same_pixels("grey16.png", "0.4%");
  // One step of 8 bits is 1/255, about 0.392 %, which fits just under the 0.4 % allowed.
  expect_same_pixels("rgb16.png", "0.4%");
  EXPECT_TRUE(decode("b32.bmp").image.has_alpha());
  EXPECT_TRUE(decode("clear.gif").image.has_alpha());
  // The opposite case: a GIF made from an opaque picture must not be reported as having alpha.
  EXPECT_FALSE(decode("gif.gif").image.has_alpha());
}

TEST_F(ImageRealFiles, IconsPickTheirLargestPicture) {
  make(
      "/usr/bin/convert -size 48x48 gradient:red-blue -define icon:auto-resize=16,32,48 i.ico"
      " && /usr/bin/convert -size 16x16 gradient:red-blue bmp3:small.bmp"
      " && /usr/bin/convert small.bmp -define icon:auto-resize=16 -compress none s.ico");
  const Decoded d = decode("i.ico");
  EXPECT_EQ(d.image.width, 48u);
  EXPECT_EQ(d.image.height, 48u);
  // The same icon file is accepted by small_block and refused by fitted_block, so a caller has to
  // choose the right one for icons.
  const auto block = small_block(read_file(dir_ / "i.ico"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->width, 48u);
  EXPECT_FALSE(fitted_block(read_file(dir_ / "i.ico"), 96, 96));
  // An icon with one uncompressed picture, which takes the bitmap path inside the icon decoder.
  expect_same_pixels("s.ico");
}

TEST_F(ImageRealFiles, ExiftoolOrientationIsRead) {
  // The `#` after the tag name makes exiftool take the number itself instead of a description such
  // as "Rotate 90 CW".
  make(
      "/usr/bin/convert -size 20x10 gradient:red-blue o.jpg"
      " && exiftool -q -overwrite_original -Orientation#=6 o.jpg"
      " && /usr/bin/convert -size 20x10 gradient:red-blue o.png"
      " && exiftool -q -q -overwrite_original -Orientation#=3 o.png");
  EXPECT_EQ(decode("o.jpg").orientation, 6);
  EXPECT_EQ(decode("o.png").orientation, 3);
  const auto fitted = fit_to_limit(read_file(dir_ / "o.jpg"), 262'144, 0);
  // Orientation 6 is a quarter turn, so the stored 20 × 10 must come out as a 10 × 20 preview.
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->preview.width, 10u);
  EXPECT_EQ(fitted->preview.height, 20u);
}

TEST_F(ImageRealFiles, OurFilesReadBack) {
  make("/usr/bin/convert -size 64x40 gradient:yellow-purple -depth 8 src.png");
  const Decoded d = decode("src.png");
  write_file(dir_ / "ours.png", encode_png(d.image).value());
  write_file(dir_ / "ours.jpg", encode_jpeg(d.image, 85).value());
  // "srgb" without an added "a" shows that an opaque image is written without an alpha channel.
  EXPECT_EQ(sh(dir_.path(), "identify -format '%w %h %[channels]' ours.png").out, "64 40 srgb");
  EXPECT_EQ(sh(dir_.path(), "compare -quiet -metric AE src.png ours.png null:").out, "0");
  // A second JPEG decoder reads our file, so a mistake shared by our encoder and decoder could not
  // hide.
  const auto djpeg = sh(dir_.path(),
                        "djpeg -pnm ours.jpg > ours.ppm && identify -format '%w %h' "
                        "ours.ppm");
  EXPECT_EQ(djpeg.status, 0) << djpeg.out;
  EXPECT_EQ(djpeg.out, "64 40");
  // Close to the source: a quality-85 JPEG of a gradient.
  const auto error = sh(dir_.path(), "compare -quiet -metric PSNR src.png ours.ppm null:");
  // PSNR is in decibels and grows as the pictures get closer. stod reads the number at the start
  // of the output and ignores what follows.
  EXPECT_GT(std::stod(error.out), 35.0) << error.out;
}

}  // namespace
}  // namespace marvek
