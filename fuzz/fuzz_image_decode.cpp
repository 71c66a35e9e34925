// Decodes arbitrary bytes as an image of any accepted format under small limits (so that runs
// stay fast). A decoded picture must keep the limits and hold exactly its pixels.
#include <cstdint>
#include <cstdlib>

#include "content/image/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::image;
  const Limits limits{
      {Format::Png, Format::Jpeg, Format::Gif, Format::WebP, Format::Bmp, Format::Ico},
      1'024,
      4u << 20};
  const auto decoded = decode_limited(marvek::ByteView(data, size), limits);
  if (!decoded) return 0;
  const Image& image = decoded->image;
  if (image.width == 0 || image.height == 0 || image.width > 1'024 || image.height > 1'024 ||
      image.channels < 1 || image.channels > 4 || image.pixels.size() != image.size_bytes() ||
      image.pixels.size() > (4u << 20) || decoded->orientation < 1 || decoded->orientation > 8) {
    std::abort();
  }
  return 0;
}
