#pragma once

// The colour of an HTML "font" element or of a "color" style declaration.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace marvek::content::markup {

using Color = std::array<std::uint8_t, 3>;  // red, green, blue

// "#rgb", "#rrggbb", "rgb(r, g, b)" with decimal bytes, or one of the 21 named colours; trimmed
// and compared without ASCII case. Anything else gives nothing.
std::optional<Color> parse_color(std::string_view text);

}  // namespace marvek::content::markup
