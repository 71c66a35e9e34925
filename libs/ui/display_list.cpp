/*
 * Wraps a pixel buffer of matching size in a shared, read-only image; a 2 by 3 image needs 24
 * bytes.
 */
#include "ui/display_list.hpp"

#include <atomic>

namespace marvek::ui {

Result<std::shared_ptr<const Image>, UiError> Image::from_rgba(std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::vector<std::uint8_t> rgba) {
  static std::atomic<std::uint64_t> next_id{1};
  if (static_cast<std::uint64_t>(width) * height * 4 != rgba.size())
    return fail(UiError::invalid_image());
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->rgba = std::move(rgba);
  // Relaxed order is enough, as ids need only differ; they start at 1, leaving 0 to a default-made
  // `Image`.
  image->id = next_id.fetch_add(1, std::memory_order_relaxed);
  return std::shared_ptr<const Image>(std::move(image));
}

}  // namespace marvek::ui
