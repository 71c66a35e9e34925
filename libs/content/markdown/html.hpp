#pragma once

// The parser's events written as HTML in the reference renderer's exact form, so that the
// parser can be compared byte for byte with an independent CommonMark implementation.

#include <string>
#include <string_view>

#include "content/markdown/parser.hpp"

namespace marvek::content::markdown {

std::string render_html(std::string_view text, ParserOptions options);

}  // namespace marvek::content::markdown
