#pragma once

// Voice-server markup to tagged Markdown: the HTML of a message parsed as an HTML5 tree and walked
// through the element rules, or, for messages nested deeper than the tree may go, its readable
// text alone through the tokenizer.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "content/error/content_error.hpp"

namespace marvek::content::markup {

inline constexpr std::size_t kNestingLimit = 1024;
// The tree builder compares each attribute with those before it in its tag: a message whose
// widest tag carries more takes the plain text path, as one deeply nested does.
inline constexpr std::size_t kAttributeLimit = 1024;
inline constexpr std::size_t kWalkLimit = 1'048'576;

// The tagged Markdown of a message, or TooLong.
Result<std::string, ContentError> render(std::string_view text);

// The deepest nesting of start tags, read from the raw text without parsing.
std::size_t nesting_depth(std::string_view text);

// The most attributes one start tag carries, read from the raw text as the tokenizer splits
// them: names apart by white space or '/', a value after '=' skipped whole.
std::size_t most_attributes(std::string_view text);

}  // namespace marvek::content::markup
