#pragma once

// The asset loads of emoji images and of the application icon: a key in, a bitmap out. They
// touch only their key and read-only data, so they may run off the UI thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ui/display_list.hpp"

namespace marvek::desktop::emoji {

// The built-in table holds this many emoji (indices 0..4008, sorted by asset name).
inline constexpr std::uint32_t kEmojiAssetCount = 4009;
inline constexpr std::uint32_t kMaxEmojiImageSize = 512;

// One entry: the code points in lower-case hex joined by "-", and the gzip-compressed SVG.
struct EmojiImageAsset {
  std::string_view name;
  std::span<const unsigned char> svgz;
};

struct EmojiImageKey {
  std::uint32_t index = 0;
  std::uint32_t size = 0;
};

// 0 becomes 1, anything above 512 becomes 512.
std::uint32_t clamp_emoji_size(std::uint32_t size);

// The entry's picture rendered into a size × size bitmap; an index past the table (or 4009 and
// above) has an empty document, which fails like any document that does not parse.
Result<std::shared_ptr<const ui::Image>, std::string> load_emoji_image(
    std::span<const EmojiImageAsset> table, EmojiImageKey key);

}  // namespace marvek::desktop::emoji

namespace marvek::desktop::assets {

// The built-in application icon at `size` pixels.
Result<std::shared_ptr<const ui::Image>, std::string> load_app_icon(std::uint32_t size);

}  // namespace marvek::desktop::assets
