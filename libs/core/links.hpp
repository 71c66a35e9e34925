#pragma once

// Which links a preview may be fetched for, in what normal form, and whether a finished preview
// card may be shown or sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "core/url.hpp"

namespace marvek::core::links {

// 1 to 2,048 bytes without surrounding white space or control characters, an http or https URL
// with a host and no credentials; a domain host loses its trailing dots.
std::optional<url::Url> normalize_url(std::string_view text);

struct PreviewImage {
  Bytes bytes;  // encoded image
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string text;  // the image's alternative text
};

struct PreviewCard {
  std::uint16_t version = 1;
  std::string url;
  std::string title;
  std::string description;
  std::optional<PreviewImage> image;
};

// Result codes of check_preview_card.
inline constexpr std::uint8_t kCardVersion = 0;
inline constexpr std::uint8_t kCardText = 1;
inline constexpr std::uint8_t kCardUrl = 2;
inline constexpr std::uint8_t kCardImage = 3;
inline constexpr std::uint8_t kCardAccepted = 255;

std::uint8_t check_preview_card(const PreviewCard& card);

}  // namespace marvek::core::links
