#pragma once

// The small HTML subset of voice-server text messages, comments and channel descriptions, and
// the plain text the desktop edits and shows. This is a scanner of exactly that subset, not an
// HTML parser: text in, new text out.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::legacy_html {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Line feed as "<br/>", and '&', '<', '>', '"' as entities; everything else unchanged.
std::string escape(std::string_view text);

// Appends `text` with '&', '<', '>', '"' as entities; a line feed becomes "<br/>" only where
// `line_feeds` asks for it (HTML that keeps its own line structure leaves it as it is).
enum class LineFeeds { Keep, AsBreaks };
void append_escaped(std::string& out, std::string_view text, LineFeeds line_feeds);

// The web and voice-server links in the text ("https://", "http://", "mumble://", "www." in any
// ASCII case), in increasing order and never overlapping.
std::vector<ByteRange> find_links(std::string_view text);

// Escaped text with an anchor for every link.
std::string to_html(std::string_view text);

// A message as sent: a leading line feed before a Markdown code fence, then HTML if the server
// takes it.
std::string outgoing_message(std::string_view text, bool html);

// Tags dropped (br, p and div become the line break), character references decoded as HTML
// parsers decode them (a no-break space as a plain space), surrounding white space removed.
std::string to_plain_text(std::string_view html, char32_t line_break);

// Every non-overlapping occurrence of the pattern, left to right, replaced by the character. An
// empty pattern leaves the text unchanged.
std::string replace_all(std::string_view text, std::string_view pattern, char32_t replacement);

}  // namespace marvek::legacy_html
