// Runs every image step of the content worker on what decodes from arbitrary bytes, under small
// limits: downscaling, both resizes, the orientations, flattening and both encoders. Our PNG must
// decode back to exactly the picture it was made from, and our JPEG must decode at its size.
#include <cstdint>
#include <cstdlib>

#include "content/image/encode.hpp"
#include "content/image/image.hpp"
#include "content/image/pixels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::image;
  if (size < 3) return 0;
  const std::uint8_t box = data[0];
  const std::uint8_t orientation = static_cast<std::uint8_t>(data[1] % 9);
  const Limits limits{
      {Format::Png, Format::Jpeg, Format::Gif, Format::WebP, Format::Bmp, Format::Ico},
      256,
      1u << 20};
  auto decoded = decode_limited(marvek::ByteView(data + 2, size - 2), limits);
  if (!decoded) return 0;
  const std::uint32_t side = box % 64 + 1;
  Image small = fast_downscale(decoded->image, side, side);
  if (small.width > side && small.width > decoded->image.width) std::abort();
  Image turned =
      apply_orientation(resize_to_fit(to_rgba(decoded->image), side, side / 2 + 1), orientation);
  Image plain = resize_to_fit(small, side / 3 + 1, side, false);
  for (const Image* image : {&small, &turned, &plain}) {
    if (image->pixels.size() != image->size_bytes()) std::abort();
    const auto png = encode_png(*image);
    if (!png) std::abort();
    const auto back = decode_limited(*png, Limits{{Format::Png}, 256, 1u << 20});
    const Image expected = image->has_alpha() ? to_rgba(*image) : to_rgb(*image);
    if (!back || !(back->image == expected)) std::abort();
    const auto jpeg = encode_jpeg(flatten_on_white(*image), 70);
    if (!jpeg) std::abort();
    const auto j = decode_limited(*jpeg, Limits{{Format::Jpeg}, 256, 1u << 20});
    if (!j || j->image.width != image->width || j->image.height != image->height) std::abort();
  }
  return 0;
}
