#pragma once

// A CommonMark 0.30 pull parser that reports, for every event, the byte range of the source it
// came from. Text is resolved (escapes, entities, code span spacing), ranges stay on the source
// bytes as typed, so a caller can map everything it sees back onto the message. Two switches add
// strikethrough ("~~" and "~") and math ("$" inline, "$$" display).
//
// Nesting of quotes, lists, emphasis and brackets is kept on explicit stacks and node links: no
// input makes the parser recurse, and every pass over the text is linear or close to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marvek::content::markdown {

struct ParserOptions {
  bool strikethrough = false;
  bool math = false;
  // Whether the start of a reference link or image carries its definition's destination and
  // title. Each use copies them, so a caller that never reads them turns this off: one long
  // definition used all over a message would otherwise cost its length at every use.
  bool reference_targets = true;
  // Whether text, code and HTML events carry their resolved text and links their targets (math
  // events always carry theirs). A caller that reads positions only turns this off and is spared
  // a copy of nearly every byte.
  bool texts = true;
};

// Byte offsets into the parsed text, end exclusive.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class Tag : std::uint8_t {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

enum class EventKind : std::uint8_t {
  Start,
  End,
  Text,        // resolved text
  Code,        // inline code; text is the code span's content
  Html,        // one line of an HTML block, as written
  InlineHtml,  // raw inline HTML, as written
  SoftBreak,
  HardBreak,
  Rule,         // thematic break
  InlineMath,   // "$...$"; text is what lies between the dollars
  DisplayMath,  // "$$...$$"
};

enum class LinkKind : std::uint8_t { Inline, Reference, Collapsed, Shortcut, Autolink, Email };

enum class CodeBlockKind : std::uint8_t { Indented, Fenced };

struct Event {
  EventKind kind = EventKind::Text;
  Tag tag = Tag::Paragraph;  // Start and End
  ByteRange range;
  // Text, Code, Html, InlineHtml, math: the content. Start of a fenced code block: the resolved
  // info string.
  std::string text;

  // Start of Heading: 1..6, and whether it was underlined.
  std::uint8_t level = 0;
  bool setext = false;
  // Start of CodeBlock.
  CodeBlockKind code_kind = CodeBlockKind::Indented;
  // Start of List (and of each Item, copied from its list).
  bool ordered = false;
  std::uint32_t start_number = 0;
  char marker = 0;  // '-', '+', '*', '.' or ')'
  bool tight = false;
  // Start of Link and Image. A reference kind's target is filled in only with
  // `reference_targets`.
  LinkKind link_kind = LinkKind::Inline;
  std::string destination;
  std::string title;
  bool has_title = false;  // a title was written, perhaps empty
};

class Parser {
 public:
  // The text must outlive the parser. Bytes that are not UTF-8 are read as U+FFFD where a
  // character matters; ranges always count bytes of the text as given.
  Parser(std::string_view text, ParserOptions options);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event in document order; false once the document is done.
  bool next(Event& event);
  // The same without a copy: the event stays valid until the next call.
  const Event* next();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace marvek::content::markdown
