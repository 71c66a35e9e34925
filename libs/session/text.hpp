#pragma once

// Small text routines of the session layer.

#include <string>
#include <string_view>

namespace marvek::session::text {

// The text without leading and trailing Unicode White_Space characters.
std::string trim_unicode(std::string_view text);

// The same routine under the name some callers give it: it trims both ends.
inline std::string trim_start_unicode(std::string_view text) { return trim_unicode(text); }

}  // namespace marvek::session::text
