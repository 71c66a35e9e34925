#pragma once

// The preview card rebuilt from what the content worker extracted (never trusted as it comes),
// and the HTML message that carries a card to a voice server without the extension protocol.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "core/links.hpp"

namespace marvek::link_preview::card {

struct PageTexts {
  std::string title;
  std::string description;
  std::string image_alt;
  std::optional<std::string> image_url;  // as written in the page
};

inline constexpr std::uint8_t kImagePng = 0;  // any other kind is JPEG

struct PreviewThumbnail {
  Bytes bytes;
  std::string alt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t kind = kImagePng;
};

struct LinkPreviewCard {
  std::string url;
  std::string site;
  std::string title;
  std::string description;
  std::optional<PreviewThumbnail> image;
};

enum class CardError : std::uint8_t { Url = 0, Text = 1, Image = 2, Format = 3 };

struct ServerTextLimits {
  std::uint32_t message_limit = 0;        // UTF-16 units, 0 for none
  std::uint32_t image_message_limit = 0;  // UTF-16 units, 0 for none
  bool html_allowed = false;
};

enum class LegacyMessageError : std::uint8_t {
  NoHtml = 0,
  TooLong = 1,
  BadCharacter = 2,
  NoFit = 3
};

struct LegacyMessage {
  std::string html;
  bool with_description = false;
  bool with_image = false;
};

inline constexpr std::uint8_t kThumbnailAccepted = 255;
inline constexpr std::uint8_t kThumbnailRefused = 2;

bool check_page_texts(const PageTexts& texts);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// Read from the PNG header or the first JPEG frame header.
std::optional<Dimensions> image_dimensions(std::uint8_t kind, ByteView bytes);

std::uint8_t check_thumbnail(const PreviewThumbnail& thumbnail);

Result<LinkPreviewCard, CardError> build_card(std::string_view page_url, const PageTexts& texts,
                                              std::optional<PreviewThumbnail> thumbnail);

core::links::PreviewCard to_checked_card(const LinkPreviewCard& card);

Result<LegacyMessage, LegacyMessageError> legacy_message(std::string_view draft,
                                                         const LinkPreviewCard& card,
                                                         const ServerTextLimits& limits);

}  // namespace marvek::link_preview::card
