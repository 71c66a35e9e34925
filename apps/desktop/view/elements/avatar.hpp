#pragma once

// The round avatar of a person: the picture, cover-fitted and clipped to the disc, or the
// initials on a disc whose hue comes from the name; a green ring while the person speaks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/display_list.hpp"
#include "ui/element.hpp"

namespace marvek::desktop::view {

// The first characters of the name's first two words, or the first two of a single word, each
// by its full upper-case mapping ("ß" gives "SS"); "?" for a name without words.
std::string avatar_initials(std::string_view name);

// The disc's hue as a fraction of a turn: FNV-1a of the name modulo 360, 61 for no name.
float avatar_hue(std::string_view name);

// The initials' text size for an avatar of `size` px: 0.42 × size, never under 9 px.
float avatar_text_size(float size);

ui::AnyElement avatar_element(std::string_view name, bool speaking, std::string_view id_name,
                              std::uint64_t id_number, std::shared_ptr<const ui::Image> picture,
                              float size);

}  // namespace marvek::desktop::view
