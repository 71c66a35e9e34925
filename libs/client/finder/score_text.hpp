#pragma once

// The pickers' match: the quick finder's rule, except that a subsequence that cannot be placed
// preferring word starts is placed again at each character's next occurrence instead of failing.
// Apart from finder.hpp, which most of the desktop reaches through its state.

#include <optional>
#include <string_view>

#include "client/finder/finder.hpp"

namespace marvek::client::finder {

std::optional<Match> score_text(std::u32string_view query, std::string_view text);

}  // namespace marvek::client::finder
