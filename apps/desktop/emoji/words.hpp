#pragma once

// The one walk over a dataset field's words, shared by the search and the shortcode lookup.

#include <cstddef>
#include <string_view>

namespace marvek::desktop::emoji {

// Calls `f` with each word of a keywords or shortcodes field, split at each single space.
template <class F>
void for_each_word(std::string_view field, F&& f) {
  for (std::size_t at = 0;;) {
    const std::size_t space = field.find(' ', at);
    f(field.substr(at, space - at));
    if (space == std::string_view::npos) return;
    at = space + 1;
  }
}

}  // namespace marvek::desktop::emoji
