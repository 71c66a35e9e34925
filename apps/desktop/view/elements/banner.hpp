#pragma once

// The notice banners of the conversation body: a rounded box tinted with the banner's accent,
// its icon, and a body of a message with an optional row of actions.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/color.hpp"
#include "ui/element.hpp"

namespace marvek::desktop::view {

// An accent for both themes, each 0xRRGGBBAA.
struct AccentPair {
  std::uint32_t dark = 0;
  std::uint32_t light = 0;
  ui::Hsla resolve() const;
  ui::Hsla resolve(float alpha) const;  // `alpha` 0..1 replaces the colour's own
};

// The accents of the banners built with notice_banner.
inline constexpr AccentPair kReconnectAccent{0xF0B232FFu, 0x8F5B00FFu};
inline constexpr AccentPair kWhisperAccent{0x5B7CFAFFu, 0x3B5BDBFFu};
inline constexpr AccentPair kSuggestAccent{0x5B7CFAFFu, 0x3B5BDBFFu};

// A full-width block of text that may shrink to nothing, breaking a word wider than itself; the
// text's element is `id`.
ui::AnyElement wide_pair_block(const ui::ElementId& id, std::string text);

// The banner's box with the icon beside `body`.
ui::AnyElement banner_frame(std::string_view id, AccentPair accent, std::string_view icon_name,
                            ui::AnyElement body);
// The same with a trailing element after the body (none: the row holds the icon and the body).
ui::AnyElement banner_frame(std::string_view id, AccentPair accent, std::string_view icon_name,
                            ui::AnyElement body, ui::AnyElement trailing);

// A banner of a message (element (id, 1)) and, when given, its actions beside it.
ui::AnyElement notice_banner(std::string_view id, AccentPair accent, std::string_view icon_name,
                             std::string message, ui::AnyElement actions = {});

}  // namespace marvek::desktop::view
