#pragma once

// Images handed over as base64 RGBA text (cached server icons, avatars).

#include <cstdint>
#include <memory>
#include <string_view>

#include "ui/display_list.hpp"

namespace marvek::desktop::document {

inline constexpr std::uint32_t kMaxImageEdge = 4096;

// The image, or nothing when an edge is outside 1..4096, the text is not base64, or the
// decoded bytes are not exactly width × height × 4.
std::shared_ptr<const ui::Image> decode_rgba_image(std::uint32_t width, std::uint32_t height,
                                                   std::string_view base64);

}  // namespace marvek::desktop::document
