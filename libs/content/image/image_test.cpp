#include "content/image/image.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

// jpeglib.h needs FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "content/image/blocks.hpp"
#include "content/image/encode.hpp"
#include "content/image/pixels.hpp"
#include "content/strip/strip.hpp"
#include "ipc/base64.hpp"

namespace marvek::content::image {
namespace {

Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t channels, std::uint8_t value = 200) {
  return Image{w, h, channels, Bytes(std::size_t{w} * h * channels, value)};
}
// Pixels that no encoder squeezes much.
Image noise(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 3, unsigned seed = 1) {
  Image image = solid(w, h, channels);
  std::mt19937 random(seed);
  for (auto& b : image.pixels) b = static_cast<std::uint8_t>(random());
  return image;
}
Bytes png_of(const Image& image) { return encode_png(image).value(); }
Bytes jpeg_of(const Image& rgb, std::uint8_t q = 90) { return encode_jpeg(rgb, q).value(); }

// The JPEG with an Exif APP1 naming `orientation` right after its start marker.
Bytes with_orientation(const Bytes& jpeg, int orientation) {
  const Bytes app1 = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
      'M',  'M',  0,    0x2A, 0,   0,   0,   8,   0, 1,
      1,    0x12, 0,    3,    0,   0,   0,   1,   0, static_cast<std::uint8_t>(orientation),
      0,    0,    0,    0,    0,   0};
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The picture an image element carries.
Decoded element_image(const std::string& element, bool* jpeg = nullptr) {
  const std::size_t start = element.find(";base64,") + 8;
  const std::size_t end = element.rfind('"');
  std::string text;
  for (std::size_t i = start; i < end; ++i) {
    if (element[i] == '\n') continue;
    if (element[i] == '%') {
      const std::string code = element.substr(i, 3);
      text += code == "%2B" ? '+' : code == "%2F" ? '/' : '=';
      i += 2;
      continue;
    }
    text += element[i];
  }
  if (jpeg) *jpeg = element.starts_with("<img src=\"data:image/jpeg");
  const Bytes file = ipc::base64::decode(text).value();
  return decode_limited(file, Limits{{Format::Png, Format::Jpeg}, 8192, 1u << 30}).value();
}

// A 24-bit BMP of the picture, bottom-up.
Bytes bmp_of(const Image& rgb) {
  const std::uint32_t stride = (rgb.width * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + stride * rgb.height;
  Bytes f(size, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put(2, size);
  put(10, 54);
  put(14, 40);
  put(18, rgb.width);
  put(22, rgb.height);
  f[26] = 1;
  f[28] = 24;
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const std::uint8_t* p = &rgb.pixels[(y * rgb.width + x) * 3];
      std::uint8_t* o = &f[54 + (rgb.height - 1 - y) * stride + x * 3];
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
    }
  }
  return f;
}

// An icon of one PNG entry.
Bytes ico_of(const Bytes& png, std::uint8_t side) {
  Bytes f = {0, 0, 1, 0, 1, 0, side, side, 0, 0, 1, 0, 32, 0};
  const auto n = static_cast<std::uint32_t>(png.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  f.insert(f.end(), {22, 0, 0, 0});
  f.insert(f.end(), png.begin(), png.end());
  return f;
}

Bytes rgba_of(const block::Image& b) { return ipc::base64::decode(b.rgba).value(); }

TEST(ImageFit, FittingRuleRoundsHalvesAwayFromZero) {
  EXPECT_EQ(fit_size(97, 50, 96, 96), (Size{96, 49}));
  EXPECT_EQ(fit_size(1000, 1600, 500, 800), (Size{500, 800}));
  EXPECT_EQ(fit_size(1000, 1600, 800, 500), (Size{313, 500}));
  EXPECT_EQ(fit_size(1, 5000, 800, 500), (Size{1, 500}));
  EXPECT_EQ(fit_size(5000, 1, 0, 0), (Size{1, 1}));
}

TEST(ImageBlocks, PictureShrinksIntoItsBoxAndKeepsSmallOnes) {
  const auto big = fitted_block(png_of(noise(97, 50)), 96, 96);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 96u);
  EXPECT_EQ(big->height, 49u);
  EXPECT_EQ(rgba_of(*big).size(), 96u * 49 * 4);
  EXPECT_FALSE(big->source);

  const Image small = noise(50, 50, 4);
  const auto kept = fitted_block(png_of(small), 96, 96);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width, 50u);
  EXPECT_EQ(rgba_of(*kept), small.pixels);
}

TEST(ImageBlocks, EachRequestTakesItsOwnFormats) {
  const Image rgb = noise(20, 10);
  const Bytes bmp = bmp_of(rgb);
  const Bytes ico = ico_of(png_of(noise(16, 16, 4)), 16);
  EXPECT_FALSE(fitted_block(bmp, 96, 96));
  EXPECT_FALSE(fitted_block(ico, 96, 96));
  const auto from_bmp = small_block(bmp);
  ASSERT_TRUE(from_bmp);
  EXPECT_EQ(rgba_of(*from_bmp), to_rgba(rgb).pixels);
  const auto from_ico = small_block(ico);
  ASSERT_TRUE(from_ico);
  EXPECT_EQ(from_ico->width, 16u);
  EXPECT_TRUE(fit_to_limit(bmp, 262'144, 1));
  EXPECT_EQ(fit_to_limit(ico, 262'144, 1).error(), ContentError::invalid_image());
  EXPECT_FALSE(small_block(Bytes{'t', 'e', 'x', 't'}));
  // Sides over the decode limit are refused before any pixel is made.
  EXPECT_FALSE(small_block(png_of(solid(1025, 1, 3))));
  EXPECT_FALSE(fitted_block(png_of(solid(4097, 1, 3)), 96, 96));
}

TEST(ImageBlocks, TallJpegIsRefusedAsPictureAndFittedByFitImage) {
  const Bytes tall = jpeg_of(noise(1, 5000));
  EXPECT_FALSE(fitted_block(tall, 96, 96));
  const auto fitted = fit_to_limit(tall, 262'144, 0);
  ASSERT_TRUE(fitted) << fitted.error().debug();
  const Decoded carried = element_image(fitted->message);
  EXPECT_EQ(carried.image.width, 1u);
  EXPECT_EQ(carried.image.height, 500u);
  EXPECT_EQ(fitted->preview.width, 1u);
  EXPECT_EQ(fitted->preview.height, 128u);
}

TEST(ImageBlocks, FitImageTurnsThePictureUpright) {
  // Stored 1,000 × 1,600: orientation 6 compares it with the turned box 500 × 800.
  const Bytes stored = jpeg_of(noise(1000, 1600, 3, 7), 60);
  const auto turned = fit_to_limit(with_orientation(stored, 6), 10'000'000, 0);
  ASSERT_TRUE(turned) << turned.error().debug();
  const Decoded t = element_image(turned->message);
  EXPECT_EQ(t.image.width, 800u);
  EXPECT_EQ(t.image.height, 500u);
  const auto upright = fit_to_limit(stored, 10'000'000, 0);
  ASSERT_TRUE(upright);
  const Decoded u = element_image(upright->message);
  EXPECT_EQ(u.image.width, 313u);
  EXPECT_EQ(u.image.height, 500u);
}

TEST(ImageBlocks, FitImageBudgetAndFailureTexts) {
  // A noisy picture far over any budget: the cap of 262,144 holds for a larger limit.
  const Bytes photo = png_of(noise(1600, 1000, 3, 3));
  const auto capped = fit_to_limit(photo, 1'000'000, 2);
  ASSERT_TRUE(capped);
  EXPECT_LE(capped->message.size(), 262'144u);
  EXPECT_GT(capped->message.size(), 100'000u);
  const auto zero = fit_to_limit(photo, 0, 2);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(),
            "the image cannot be made small enough for this server's 0-byte limit");
  EXPECT_EQ(ContentError::image_too_large(262'144).message(),
            "the image cannot be made small enough for this server's 262144-byte limit");
  const auto one_wide = fit_to_limit(png_of(noise(1, 400, 3)), 10, 1);
  ASSERT_FALSE(one_wide);
  EXPECT_EQ(one_wide.error(), ContentError::image_too_large(10));
}

TEST(ImageBlocks, FitImagePrefersPngUnlessAJpegIsShorter) {
  // A flat picture: its PNG is the shorter, and its alpha stays.
  Image clear = solid(40, 30, 4, 0);
  for (std::size_t i = 3; i < clear.pixels.size(); i += 8) clear.pixels[i] = 255;
  bool jpeg = true;
  const auto flat = fit_to_limit(png_of(clear), 262'144, 1);
  ASSERT_TRUE(flat);
  const Decoded f = element_image(flat->message, &jpeg);
  EXPECT_FALSE(jpeg);
  EXPECT_EQ(f.image.channels, 4);
  // Noise compresses better as JPEG.
  const auto photo = fit_to_limit(png_of(noise(300, 200)), 262'144, 1);
  ASSERT_TRUE(photo);
  element_image(photo->message, &jpeg);
  EXPECT_TRUE(jpeg);
}

TEST(ImageBlocks, FitImageKeepsThePngOnATie) {
  // A 17 × 21 noise picture whose PNG and quality-70 JPEG have the same length with the encoders
  // of this system (found by search; the first check says whether that still holds).
  std::mt19937 random(1122);
  const std::uint32_t w = 4 + random() % 20;
  const std::uint32_t h = 4 + random() % 20;
  (void)random();
  Image picture{w, h, 3, Bytes(std::size_t{w} * h * 3)};
  for (auto& b : picture.pixels) b = static_cast<std::uint8_t>(random());
  const Bytes png = png_of(picture);
  ASSERT_EQ(encode_jpeg(picture, 70)->size(), png.size()) << "no longer a tie";
  const auto fitted = fit_to_limit(png, 262'144, 0);  // 70 is the low tier's first quality
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->message, img_element(false, png));
}

// The encoding passes written out plainly, every encoding made in full: what `fit_to_limit` must
// answer, for pictures already inside the high tier's box.
std::optional<std::string> fit_by_every_encoding(Image image, std::uint32_t budget) {
  const std::uint8_t qualities[] = {85, 70, 55};
  if (image.has_alpha()) {
    image = to_rgba(std::move(image));
    premultiply_round_trip(image);
  }
  for (;;) {
    const Bytes png = encode_png(image).value();
    const Image flat = flatten_on_white(image);
    std::size_t smallest = png.size();
    for (std::uint8_t q : qualities) {
      const Bytes jpeg = encode_jpeg(flat, q).value();
      smallest = std::min(smallest, jpeg.size());
      const bool use_jpeg = png.size() > jpeg.size();
      std::string element = img_element(use_jpeg, use_jpeg ? jpeg : png);
      if (element.size() <= budget) return element;
    }
    const double s =
        std::min(std::sqrt((budget / 1.44) / static_cast<double>(smallest)), 0.85) * 0.95;
    const auto w = static_cast<std::uint32_t>(std::trunc(image.width * s));
    const auto h = static_cast<std::uint32_t>(std::trunc(image.height * s));
    if (w == 0 || h == 0) return std::nullopt;
    image = resize_to_fit(std::move(image), w, h);
  }
}

TEST(ImageBlocks, FitImageAnswersAsIfEveryEncodingWereMadeInFull) {
  // Photographs (the PNG stops early), flat pictures (the PNG wins), pictures between (the PNG
  // loses to one quality and wins against another), alpha and grey, over one and many passes.
  Image gradient = solid(240, 160, 4);
  for (std::uint32_t y = 0; y < 160; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      std::uint8_t* p = &gradient.pixels[(std::size_t{y} * 240 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[3] = static_cast<std::uint8_t>(x + y);
    }
  }
  Image speckled = solid(200, 150, 3);
  std::mt19937 random(5);
  for (auto& b : speckled.pixels) b = random() % 16 == 0 ? static_cast<std::uint8_t>(random()) : 90;
  // Sharp-edged cells of four colours: shorter as PNG than as any JPEG, yet too long at first.
  Image cells = solid(240, 160, 3);
  for (std::uint32_t y = 0; y < 160; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      const unsigned cell = (y / 3) * 80 + x / 3;
      const std::uint8_t v = static_cast<std::uint8_t>(((cell * 2654435761u) >> 28) % 4 * 80);
      for (int c = 0; c < 3; ++c) cells.pixels[(std::size_t{y} * 240 + x) * 3 + c] = v;
    }
  }
  const struct {
    const char* name;
    Image image;
  } pictures[] = {
      {"cells", cells},
      {"noise", noise(300, 200)},
      {"grey noise", noise(160, 120, 1, 2)},
      {"gradient with alpha", gradient},
      {"speckled", speckled},
      {"flat", solid(64, 48, 3)},
  };
  for (const auto& picture : pictures) {
    for (std::uint32_t budget : {262'144u, 40'000u, 6'000u, 700u}) {
      SCOPED_TRACE(std::string(picture.name) + " " + std::to_string(budget));
      const auto expected = fit_by_every_encoding(picture.image, budget);
      const auto fitted = fit_to_limit(png_of(picture.image), budget, 1);
      ASSERT_EQ(fitted.has_value(), expected.has_value());
      if (expected) {
        EXPECT_TRUE(fitted->message == *expected);
      }
    }
  }
}

TEST(ImageEncode, PngWithinACapStopsOnlyPastIt) {
  const Image picture = noise(50, 40);
  const Bytes full = png_of(picture);
  EXPECT_EQ(encode_png_within(picture, full.size()).value(), full);
  EXPECT_EQ(encode_png_within(picture, full.size() - 1).error(), PngStop::Longer);
  EXPECT_EQ(encode_png_within(picture, 0).error(), PngStop::Longer);
  EXPECT_EQ(encode_png_within(solid(0, 4, 3), 1'000).error(), PngStop::Failed);
}

TEST(ImageElement, LinesOf72AndEscapes) {
  const Bytes b54(54, 0xFB);  // 72 Base64 characters, all "+" and "7" and "/"
  const std::string e = img_element(false, b54);
  EXPECT_TRUE(e.starts_with("<img src=\"data:image/png;base64,"));
  EXPECT_TRUE(e.ends_with("\" />"));
  EXPECT_EQ(e.find('\n'), std::string::npos);
  EXPECT_EQ(e.find('+'), std::string::npos);
  const std::string e55 = img_element(true, Bytes(55, 0));  // 76 characters
  EXPECT_TRUE(e55.starts_with("<img src=\"data:image/jpeg;base64,"));
  const std::size_t nl = e55.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(nl - e55.find(',') - 1, 72u);
}

TEST(ImageDecode, AnimationsGiveTheirFirstFrame) {
  // An APNG whose default image is frame one; a second frame follows in fdAT.
  const Image first = solid(4, 4, 3, 10);
  const Bytes one = png_of(first);
  const Bytes two = png_of(solid(4, 4, 3, 250));
  Bytes apng(one.begin(), one.begin() + 33);  // signature and IHDR
  const auto be = [](std::uint32_t v) {
    return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  const auto add = [&](const Bytes& chunk) { apng.insert(apng.end(), chunk.begin(), chunk.end()); };
  Bytes actl = be(2);
  const Bytes plays = be(0);
  actl.insert(actl.end(), plays.begin(), plays.end());
  add(strip::png_chunk({'a', 'c', 'T', 'L'}, actl));
  const auto fctl = [&](std::uint32_t seq) {
    Bytes d = be(seq);
    for (std::uint32_t v : {4u, 4u, 0u, 0u}) {
      const Bytes x = be(v);
      d.insert(d.end(), x.begin(), x.end());
    }
    d.insert(d.end(), {0, 1, 0, 1, 0, 0});
    return strip::png_chunk({'f', 'c', 'T', 'L'}, d);
  };
  add(fctl(0));
  add(Bytes(one.begin() + 33, one.end() - 12));  // frame one's IDAT
  add(fctl(1));
  // Frame two's IDAT data as fdAT.
  const std::uint32_t n = std::uint32_t{two[33]} << 24 | std::uint32_t{two[34]} << 16 |
                          std::uint32_t{two[35]} << 8 | two[36];
  Bytes fdat = be(2);
  fdat.insert(fdat.end(), two.begin() + 41, two.begin() + 41 + n);
  add(strip::png_chunk({'f', 'd', 'A', 'T'}, fdat));
  add(strip::png_chunk({'I', 'E', 'N', 'D'}, {}));
  const auto decoded = decode_limited(apng, Limits{{Format::Png}, 16, 1024});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image, first);

  // An animated WebP is checked with the real tools in tests/content-worker; a still one here.
  const Image rgba = noise(9, 7, 4);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.pixels.data(), 9, 7, 9 * 4, &out);
  ASSERT_GT(size, 0u);
  const Bytes webp(out, out + size);
  WebPFree(out);
  const auto w = decode_limited(webp, Limits{{Format::WebP}, 16, 1024});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->image, rgba);
  EXPECT_FALSE(decode_limited(webp, Limits{{Format::WebP}, 8, 1024}));
  EXPECT_FALSE(decode_limited(webp, Limits{{Format::WebP}, 16, 9 * 7 * 4 - 1}));
}

// A progressive JPEG in libjpeg's simple progression (ten scans for colour).
Bytes progressive_jpeg_of(const Image& rgb) {
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = rgb.width;
  c.image_height = rgb.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<std::uint8_t*>(rgb.pixels.data()) + std::size_t{c.next_scanline} * rgb.width * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The file with `copies` more of its last scan before the end marker. Entropy-coded data never
// holds FF DA, so the last one found starts the last scan.
Bytes with_last_scan_repeated(const Bytes& jpeg, int copies) {
  std::size_t sos = jpeg.size() - 2;
  while (sos > 0 && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) --sos;
  Bytes out(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < copies; ++i) out.insert(out.end(), jpeg.begin() + sos, jpeg.end() - 2);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A 52-byte header with alpha bit fields ends where its alpha mask would start: nothing past
// the file is read for it.
TEST(ImageDecode, ABitmapEndingBeforeItsAlphaMaskIsRefused) {
  Bytes f(66, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put(2, 66);
  put(10, 66);
  put(14, 52);
  put(18, 1);
  put(22, 1);
  f[26] = 1;
  f[28] = 32;
  put(30, 6);  // alpha bit fields
  put(54, 0x00FF0000);
  put(58, 0x0000FF00);
  put(62, 0x000000FF);
  EXPECT_FALSE(decode_limited(f, Limits{{Format::Bmp}, 8192, 1u << 30}));
}

TEST(ImageDecode, ProgressiveJpegIsRefusedPastItsScanLimit) {
  // Each scan is another pass over every coefficient: a small file of repeated scans would
  // otherwise cost seconds of CPU.
  const Image picture = noise(64, 48);
  const Bytes progressive = progressive_jpeg_of(picture);
  const Limits limits{{Format::Jpeg}, 4096, 64u << 20};
  const auto decoded = decode_limited(progressive, limits);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width, 64u);
  EXPECT_EQ(decoded->image.height, 48u);
  EXPECT_EQ(decoded->image.channels, 3u);
  // 10 + 85 scans is still a picture; 10 + 1,000 is not.
  EXPECT_TRUE(decode_limited(with_last_scan_repeated(progressive, 85), limits));
  const Bytes bomb = with_last_scan_repeated(progressive, 1000);
  EXPECT_FALSE(decode_limited(bomb, limits));
  EXPECT_FALSE(fitted_block(bomb, 96, 96));
  EXPECT_EQ(fit_to_limit(bomb, 262'144, 0).error(), ContentError::invalid_image());
}

// A progressive file needs whole-image coefficient arrays beside the pixels; a budget the pixels
// fill exactly leaves none for them (libjpeg takes a memory cap of 0 as no cap at all).
TEST(ImageDecode, AJpegGetsNoDecoderMemoryBeyondItsBudget) {
  const Image picture = noise(128, 128);
  const std::uint64_t pixels = 128 * 128 * 3;
  for (const std::uint64_t memory : {pixels, pixels + 1}) {
    SCOPED_TRACE(memory);
    const Limits limits{{Format::Jpeg}, 128, memory};
    EXPECT_FALSE(decode_limited(progressive_jpeg_of(picture), limits));
    // A baseline file streams through its rows and fits.
    EXPECT_TRUE(decode_limited(jpeg_of(picture), limits));
  }
}

TEST(ImagePixels, ResizeUsesPremultipliedAlpha) {
  // Transparent red beside opaque blue: no red may bleed into the half-covered result.
  Image two{2, 1, 4, {255, 0, 0, 0, 0, 0, 255, 255}};
  const Image one = resize_to_fit(two, 1, 1);
  EXPECT_EQ(one.pixels, (Bytes{0, 0, 255, 128}));
  const Image plain = resize_to_fit(two, 1, 1, false);
  EXPECT_EQ(plain.pixels, (Bytes{128, 0, 128, 128}));
  // The round trip on its own: (c × a + 127) / 255 and back.
  Image rt{2, 1, 4, {200, 100, 7, 0, 200, 100, 7, 3}};
  premultiply_round_trip(rt);
  EXPECT_EQ(rt.pixels, (Bytes{0, 0, 0, 0, 170, 85, 0, 3}));
  // The box equal to the size changes nothing.
  const Image n = noise(5, 4, 4);
  EXPECT_EQ(resize_to_fit(n, 5, 4), n);
}

// The triangle filter in double precision, one output sample at a time.
Image triangle_reference(const Image& in, std::uint32_t tw, std::uint32_t th) {
  const auto weights = [](std::uint32_t from, std::uint32_t to, std::uint32_t i) {
    const double scale = double(from) / to;
    const double support = std::max(scale, 1.0);
    const double center = (i + 0.5) * scale;
    std::vector<double> w(from, 0.0);
    double sum = 0;
    for (std::uint32_t j = 0; j < from; ++j) {
      w[j] = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / support));
      sum += w[j];
    }
    for (double& v : w) v /= sum;
    return w;
  };
  Image out{tw, th, in.channels, Bytes(std::size_t{tw} * th * in.channels)};
  for (std::uint32_t y = 0; y < th; ++y) {
    const auto wy = weights(in.height, th, y);
    for (std::uint32_t x = 0; x < tw; ++x) {
      const auto wx = weights(in.width, tw, x);
      for (std::uint8_t k = 0; k < in.channels; ++k) {
        double v = 0;
        for (std::uint32_t sy = 0; sy < in.height; ++sy) {
          for (std::uint32_t sx = 0; sx < in.width; ++sx) {
            v += wy[sy] * wx[sx] * in.pixels[(std::size_t{sy} * in.width + sx) * in.channels + k];
          }
        }
        out.pixels[(std::size_t{y} * tw + x) * in.channels + k] =
            static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

TEST(ImagePixels, ResizeMatchesTheTriangleFilterInEveryRowAndLayout) {
  // Both pass orders, row counts that are and are not multiples of four, every channel count.
  const struct {
    std::uint32_t w, h, box_w, box_h;
  } cases[] = {
      {61, 23, 20, 20}, {23, 61, 20, 20}, {40, 9, 13, 13}, {9, 40, 13, 13}, {30, 30, 7, 7}};
  for (const auto& c : cases) {
    for (std::uint8_t channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" +
                   std::to_string(channels));
      const Image in = noise(c.w, c.h, channels, c.w * 7 + channels);
      const Image got = resize_to_fit(in, c.box_w, c.box_h, false);
      const Image want = triangle_reference(in, got.width, got.height);
      ASSERT_EQ(got.pixels.size(), want.pixels.size());
      int worst = 0;
      for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(got.pixels[i]) - int(want.pixels[i])));
      }
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(ImagePixels, FastDownscaleAveragesDisjointBoxes) {
  const Image four{4, 2, 1, {0, 10, 100, 101, 20, 30, 102, 103}};
  const Image two = fast_downscale(four, 2, 2);
  EXPECT_EQ(two.width, 2u);
  EXPECT_EQ(two.height, 1u);
  EXPECT_EQ(two.pixels, (Bytes{15, 102}));
  EXPECT_EQ(fast_downscale(four, 4, 4), four);
}

TEST(ImagePixels, OrientationsTurnThePictureUpright) {
  // 2 wide, 3 tall: a b / c d / e f.
  const Image p{2, 3, 1, {'a', 'b', 'c', 'd', 'e', 'f'}};
  const struct {
    std::uint8_t o;
    std::uint32_t w;
    const char* pixels;
  } cases[] = {{1, 2, "abcdef"}, {2, 2, "badcfe"}, {3, 2, "fedcba"}, {4, 2, "efcdab"},
               {5, 3, "acebdf"}, {6, 3, "ecafdb"}, {7, 3, "fdbeca"}, {8, 3, "bdface"}};
  for (const auto& c : cases) {
    const Image t = apply_orientation(p, c.o);
    EXPECT_EQ(t.width, c.w) << int(c.o);
    EXPECT_EQ(std::string(t.pixels.begin(), t.pixels.end()), c.pixels) << int(c.o);
  }
}

TEST(ImagePixels, FlattenOnWhite) {
  const Image half{2, 1, 4, {0, 0, 0, 128, 10, 20, 30, 0}};
  EXPECT_EQ(flatten_on_white(half).pixels, (Bytes{127, 127, 127, 255, 255, 255}));
  EXPECT_EQ(flatten_on_white(Image{1, 1, 1, {9}}).pixels, (Bytes{9, 9, 9}));
}

TEST(ImageEncode, JpegIsBaselineJfifWithFullChroma) {
  const Bytes j = jpeg_of(noise(16, 8), 85);
  ASSERT_GT(j.size(), 20u);
  EXPECT_EQ(j[2], 0xFF);
  EXPECT_EQ(j[3], 0xE0);  // JFIF first
  // Walk to the frame header: baseline, three components sampled 1 × 1; no APP1 anywhere.
  std::size_t i = 2;
  bool frame = false;
  while (i + 4 < j.size() && j[i] == 0xFF && j[i + 1] != 0xDA) {
    const std::uint8_t m = j[i + 1];
    EXPECT_NE(m, 0xE1);
    if (m == 0xC0) {
      frame = true;
      EXPECT_EQ(j[i + 9], 3);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(j[i + 11 + 3 * c], 0x11);
    }
    EXPECT_FALSE(m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC);
    i += 2 + (j[i + 2] << 8 | j[i + 3]);
  }
  EXPECT_TRUE(frame);
  EXPECT_FALSE(encode_jpeg(solid(65'536, 1, 3), 85));
  EXPECT_FALSE(encode_jpeg(Image{0, 0, 3, {}}, 85));
  // PNG colour type follows alpha.
  EXPECT_EQ(png_of(solid(2, 2, 1))[25], 2);
  EXPECT_EQ(png_of(solid(2, 2, 2))[25], 6);
}

}  // namespace
}  // namespace marvek::content::image
