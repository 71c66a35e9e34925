#pragma once

// Internals shared by the block pass, the inline pass and the event walk of the Markdown parser.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content/markdown/parser.hpp"

namespace marvek::content::markdown::detail {

constexpr bool is_ascii_punctuation(unsigned char c) noexcept {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}
constexpr bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }
constexpr bool is_line_end(char c) noexcept { return c == '\n' || c == '\r'; }
// Space, tab, line feed, line tabulation, form feed, carriage return.
constexpr bool is_ascii_whitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\x0b' || c == '\x0c' || c == '\r';
}
constexpr bool is_ascii_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) noexcept { return is_ascii_alpha(c) || is_ascii_digit(c); }

// std::stable_sort, which merge-sorts even a sorted range, skipped where it would change nothing.
template <class It, class Less>
void stable_sort_unless_sorted(It first, It last, Less less) {
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

// Appends text, with U+0000 replaced by U+FFFD.
void append_text(std::string& out, std::string_view text);

// A character reference ("&amp;", "&#35;", "&#x22;") at text[pos]: its length and the
// resolved text appended to `out`, or 0 with `out` untouched.
std::size_t match_entity(std::string_view text, std::size_t pos, std::string& out);

// Resolves backslash escapes and character references.
std::string unescape(std::string_view text);

// The matching form of a link label: trimmed, inner white space collapsed, case folded.
std::string normalize_label(std::string_view label);

struct LinkReference {
  std::string destination;
  std::string title;
  bool has_title = false;
};
using ReferenceMap = std::unordered_map<std::string, LinkReference>;

// The most bytes a link label holds inside its brackets.
inline constexpr std::size_t kLabelLimit = 999;

// The length of a link label "[...]" starting at text[pos] (at most kLabelLimit bytes inside,
// no unescaped bracket, not blank), or nothing.
std::optional<std::size_t> scan_link_label(std::string_view text, std::size_t pos);

// A link destination at text[pos]: its end and, with `resolve`, its resolved text.
struct Scanned {
  std::size_t end = 0;
  std::string value;
};
std::optional<Scanned> scan_link_destination(std::string_view text, std::size_t pos,
                                             bool resolve = true);
std::optional<Scanned> scan_link_title(std::string_view text, std::size_t pos, bool resolve = true);

// An HTML open or closing tag at text[pos]: its length, or 0.
std::size_t scan_html_tag(std::string_view text, std::size_t pos);

// One line as the block pass leaves it for its leaf: source bytes [start, end) without the line
// ending (of `ending` bytes), preceded by `virtual_spaces` columns of a tab split by a prefix.
struct Line {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint8_t ending = 0;
  std::uint8_t virtual_spaces = 0;
  bool lazy = false;  // a paragraph continuation line that matched no container prefix
};

// Inline content: the lines of a paragraph or heading joined by "\n", with a map back to the
// source. Each piece is a run of buffer bytes copied from the source; the joining "\n" of a
// line stands for the whole line ending.
struct InlineText {
  std::string buffer;
  struct Piece {
    std::size_t buffer_start;
    std::size_t source_start;
    std::size_t length;
    std::size_t source_length;  // differs from length only for a joining line ending
  };
  std::vector<Piece> pieces;

  std::size_t source_start(std::size_t buffer_pos) const;
  std::size_t source_end(std::size_t buffer_end) const;
};

enum class BlockKind : std::uint8_t {
  Document,
  BlockQuote,
  List,
  Item,
  Paragraph,
  Heading,
  ThematicBreak,
  CodeBlock,
  HtmlBlock,
};

struct Block {
  BlockKind kind = BlockKind::Document;
  bool open = true;
  bool last_line_blank = false;
  // List and item, once closed: whether their last child ends with a blank line.
  bool blank_below = false;
  bool references_done = false;
  bool removed = false;  // a paragraph made only of reference definitions
  std::uint8_t level = 0;
  bool setext = false;
  bool fenced = false;
  char fence_char = 0;
  std::uint8_t html_type = 0;
  bool ordered = false;
  char marker = 0;
  bool tight = true;
  int parent = -1;
  int first_child = -1;
  int last_child = -1;
  int next = -1;
  std::uint32_t start_number = 0;
  std::uint32_t info = 0;  // a fenced code block's info string: its index in the tree's list
  std::size_t start = 0;
  std::size_t end = 0;
  // Its lines, a stretch of the tree's list of them.
  std::size_t lines_from = 0;
  std::size_t line_count = 0;
  // Paragraph and heading: the bytes of the inline text taken by reference definitions.
  std::size_t content_skip = 0;
  std::size_t fence_length = 0;
  std::size_t fence_offset = 0;
  std::size_t marker_offset = 0;
  std::size_t padding = 0;
  std::size_t first_line = 0;  // where the line of an item's marker starts
};

struct BlockTree {
  std::vector<Block> blocks;  // blocks[0] is the document
  std::vector<Line> lines;    // of all blocks, each block's together
  std::vector<std::string> infos{std::string()};  // [0] is the empty one
  ReferenceMap references;

  std::span<const Line> lines_of(const Block& b) const {
    return {lines.data() + b.lines_from, b.line_count};
  }
};

BlockTree parse_blocks(std::string_view text);

// The inline text of a paragraph's or heading's lines: each loses its leading blanks (a lazy one
// only when it comes first), the whole text its trailing white space. Made again where it is
// needed rather than kept with every block.
void build_inline_text(std::string_view text, std::span<const Line> lines, InlineText& out);

enum class InlineKind : std::uint8_t {
  Root,
  Text,
  Code,
  SoftBreak,
  HardBreak,
  InlineHtml,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
  InlineMath,
  DisplayMath,
};

struct InlineNode {
  InlineKind kind = InlineKind::Text;
  int parent = -1;
  int first_child = -1;
  int last_child = -1;
  int prev = -1;
  int next = -1;
  std::size_t start = 0;  // buffer offsets
  std::size_t end = 0;
  std::string text;
  LinkKind link_kind = LinkKind::Inline;
  // An inline link's own target; a reference link points at its definition instead, which the
  // block tree holds for as long as the nodes live.
  std::string destination;
  std::string title;
  bool has_title = false;
  const LinkReference* reference = nullptr;
};

// The inline pass, one paragraph or heading at a time. It keeps its vectors from one to the
// next, so that the paragraphs of a message share their allocations.
class InlinePass {
 public:
  InlinePass();
  ~InlinePass();
  InlinePass(const InlinePass&) = delete;
  InlinePass& operator=(const InlinePass&) = delete;

  // The inline nodes of the buffer from `from` on; nodes[0] is the root. They live until the
  // next run.
  std::vector<InlineNode>& run(std::string_view buffer, std::size_t from,
                               const ReferenceMap& references, ParserOptions options);

  struct Scratch;

 private:
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace marvek::content::markdown::detail
