#pragma once

// The highlighting data built into the program: the syntax dump and the compressed theme
// collection, made at build time from the installed language definitions.

#include "base/bytes.hpp"

namespace marvek::content::highlight {

ByteView builtin_syntax_dump();
ByteView builtin_theme_collection();

// The theme the worker draws code in.
inline constexpr char kThemeName[] = "base16-ocean.dark";

}  // namespace marvek::content::highlight
