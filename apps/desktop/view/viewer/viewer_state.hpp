#pragma once

// What the image viewer and the emoji card layers show while they are open: the viewed picture,
// and the clicked emoji's record (of the built-in dataset) with its tone and where it was
// clicked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emoji/dataset.hpp"
#include "ui/display_list.hpp"
#include "ui/geometry.hpp"

namespace marvek::desktop::viewer {

struct EmojiCard {
  const emoji::Emoji* emoji = nullptr;
  std::uint8_t tone = 0;  // 0 none, 1..5
  ui::Point anchor;       // where it was clicked, in window coordinates
};

struct ViewedImage {
  std::shared_ptr<const ui::Image> image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::string> source;
};

struct ViewerState {
  std::optional<EmojiCard> emoji_card;
  // The card's size as laid out last, for placing it on the next frame.
  std::shared_ptr<ui::Size> card_size = std::make_shared<ui::Size>(ui::Size{240, 160});
  std::optional<ViewedImage> viewed_image;
};

}  // namespace marvek::desktop::viewer
