#pragma once

// The Markdown renderer: one chat message (Markdown, or tagged Markdown from the markup converter)
// into a Document. Structure comes from the scan as byte positions; the text shown is cut from the
// message as typed and fed, with the tags and the ready code and math blocks, to the builder.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "content/document/document.hpp"
#include "content/error/content_error.hpp"
#include "content/markdown/highlight.hpp"
#include "content/markdown/scan.hpp"

namespace marvek::content::markdown {

// The message without its embedded tags (U+FFFC, tag text, U+FFFC), and the tags with the byte
// offset in `plain` at which each stood. An unpaired last U+FFFC makes the rest one tag.
struct SplitText {
  std::string plain;
  std::vector<EmbeddedTag> tags;
};
SplitText split_tags(std::string_view text);

// TooLong above 262,144 bytes, or a highlighting error of a code block (then nothing is
// rendered); everything else degrades inside the builder. `cell` is the process's highlighting
// data, loaded by the first code block.
Result<Document, ContentError> render(HighlightCell& cell, std::string_view text);

}  // namespace marvek::content::markdown
