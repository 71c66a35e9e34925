#include "content/markdown/parser.hpp"

#include <cmark.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "content/markdown/html.hpp"

namespace marvek::content::markdown {
namespace {

std::string cmark_html(const std::string& text) {
  std::unique_ptr<char, decltype(&std::free)> html(
      cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_UNSAFE), &std::free);
  return html.get();
}

struct Example {
  int number = 0;
  std::string section;
  std::string markdown;
  std::string html;
};

std::vector<Example> load(const std::string& name) {
  std::ifstream in(std::string(MARVEK_COMMONMARK_VECTORS) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto doc = nlohmann::json::parse(ss.str());
  std::vector<Example> out;
  for (const auto& e : doc) {
    Example ex;
    ex.number = e.value("number", 0);
    ex.section = e.value("section", "");
    ex.markdown = e["markdown"].get<std::string>();
    ex.html = e["html"].get<std::string>();
    out.push_back(std::move(ex));
  }
  return out;
}

const std::vector<Example>& spec_examples() {
  static const auto examples = load("spec.json");
  return examples;
}

// Messages beyond the CommonMark examples: mixed chat text, nesting and odd line endings.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = {
      "hello *world* and **more**\n",
      "> quoted\n> > nested\nlazy\n\n- a\n  - b\n    - c\n\n1) one\n2) two\n",
      "line\r\nwith\r\ncrlf  \r\nendings\r\n",
      "# Title\n\nSee [the docs](https://example.com/a_b \"t\") or <https://x.y/$1>.\n",
      "```cpp\nint main() {}\n```\n\n    indented\n\n***\n",
      "- [ ] not a task list\n- *mixed **nesting***\n",
      "a\tb\n\t- tab list\n\t\tcode?\n",
      "<div>\n*html*\n</div>\n\ntext <b>bold</b> &copy; &#x1F600; &bogus;\n",
      "[ref]\n\n[ref]: /url 'title'\n",
      "no trailing newline",
      "",
      "\n\n\n",
      "* a\n\n* b\n* c\n",
      "1. a\n\n   b\n2. c\n",
      "> ```\n> code in quote\n> ```\n",
      "foo\\\nbar\n",
      "![a <b>c</b> `d`](/u \"t\")\n",
      "\xc3\x28 broken utf-8 *em*\n",
      std::string("nul \0 byte *x*\n", 15),
  };
  return messages;
}

// ---- the HTML of every CommonMark example equals cmark's ---------------------------------------

TEST(MarkdownParser, SpecExamplesRenderAsTheReference) {
  const auto& examples = spec_examples();
  ASSERT_EQ(examples.size(), 652u);
  for (const auto& ex : examples) {
    const std::string reference = cmark_html(ex.markdown);
    // The pinned package and cmark 0.30.2 agree on every example.
    EXPECT_EQ(reference, ex.html) << "example " << ex.number;
    EXPECT_EQ(render_html(ex.markdown, {}), reference)
        << "example " << ex.number << " (" << ex.section << ")\n"
        << ex.markdown;
  }
}

TEST(MarkdownParser, CorpusRendersAsTheReference) {
  for (const auto& text : corpus()) {
    EXPECT_EQ(render_html(text, {}), cmark_html(text)) << text;
  }
}

// cmark 0.30.2 misses a code span after an opening run that found no closer; CommonMark makes
// "`c`" a code span here, and so do we.
// A line of list markers is scanned for a thematic break once, not once per marker; the items
// and breaks it holds are the reference's.
TEST(MarkdownParser, ThematicBreaksAmongListMarkersOnOneLine) {
  for (const std::string text :
       {"- * * *\n", "- - - a\n", "* - * - *\n", "- _ _ _\n", "- -  -\t-\n", "- - -x\n",
        "1. - - -\n", "- - - - -\n- a\n", "> - * * *\n", "- -\n", "* * - - -\n"}) {
    EXPECT_EQ(render_html(text, {}), cmark_html(text)) << text;
  }
}

TEST(MarkdownParser, CodeSpanAfterAnUnclosedLongerRun) {
  EXPECT_EQ(render_html("`` a` b` `c`\n", {}), "<p>`` a<code> b</code> <code>c</code></p>\n");
}

// After the "__" closer finds no opener (the rule of three), the later "_" closer of another
// length still pairs with the "_" that opens; cmark 0.30.2 leaves both as text.
TEST(MarkdownParser, UnderscoreCloserAfterAFailedOne) {
  EXPECT_EQ(render_html(",_<a__ v_\n", {}), "<p>,<em>&lt;a__ v</em></p>\n");
  EXPECT_EQ(render_html(",*<a** v*\n", {}), "<p>,<em>&lt;a** v</em></p>\n");
}

// Blanks at the start of the line after a hard break go, lazy line or not (cmark 0.30.2 keeps
// them on a lazy line after a backslash).
TEST(MarkdownParser, HardBreakDropsTheNextLinesBlanks) {
  EXPECT_EQ(render_html("- a\\\n b\n", {}), "<ul>\n<li>a<br />\nb</li>\n</ul>\n");
  EXPECT_EQ(render_html("a\\\n   b\n", {}), "<p>a<br />\nb</p>\n");
}

// A title cannot close on an escaped quote (cmark 0.30.2 closes "'x\\'" there).
TEST(MarkdownParser, TitleDoesNotCloseOnAnEscapedQuote) {
  EXPECT_EQ(render_html("[a](u 'x\\')\n", {}), "<p>[a](u 'x')</p>\n");
}

// An escaped backslash is one character, so the parenthesis after it closes the title (cmark
// 0.30.2 reads "\\)" as an escaped parenthesis there and finds no link).
TEST(MarkdownParser, TitleClosesAfterAnEscapedBackslash) {
  EXPECT_EQ(render_html("[a](u (x\\\\))\n", {}), "<p><a href=\"u\" title=\"x\\\">a</a></p>\n");
}

// A closing or self-closing tag of the raw-text elements cannot start an HTML block of the
// open-or-closing-tag kind, so it stays inline in a paragraph (cmark 0.30.2 starts a block);
// other tags still do.
TEST(MarkdownParser, RawTextTagLineStaysInline) {
  EXPECT_EQ(render_html("</pre>\n</PRE>\n", {}), "<p></pre>\n</PRE></p>\n");
  EXPECT_EQ(render_html("<pre/> \n", {}), "<p><pre/></p>\n");
  EXPECT_EQ(render_html("</div>\n", {}), "</div>\n");
  EXPECT_EQ(render_html("</span>\n", {}), "</span>\n");
}

// Items separated by a blank line make a loose list, also when the first ends with a rule
// (cmark 0.30.2 keeps this one tight).
TEST(MarkdownParser, BlankLineAfterARuleLoosensTheList) {
  EXPECT_EQ(render_html("- a\n  ***\n\n- b\n", {}),
            "<ul>\n<li>\n<p>a</p>\n<hr />\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n");
}

// Whether each list is tight ('T') or loose ('L'), in document order.
std::string list_tightness(const std::string& text) {
  Parser parser(text, {});
  std::string out;
  for (Event e; parser.next(e);) {
    if (e.kind == EventKind::Start && e.tag == Tag::List) out += e.tight ? 'T' : 'L';
  }
  return out;
}

// Lists nested `depth` deep, then a blank line, then a line at depth m (another item, or a
// paragraph of the item there): the blank line lies between two blocks of the list at depth m
// only, so that list is loose and every other one tight. The deepest item may end with a fenced
// block, which the blank line marks after it has closed.
TEST(MarkdownParser, BlankLineLoosensOnlyTheListItSeparates) {
  for (const std::size_t depth : {1u, 2u, 5u, 40u}) {
    std::string nested;
    for (std::size_t i = 0; i < depth; ++i) nested += std::string(2 * i, ' ') + "- x\n";
    const std::string inner(2 * depth, ' ');
    const std::string fenced = inner + "```\n" + inner + "c\n" + inner + "```\n";
    for (const std::string& tail : {std::string(), fenced}) {
      const std::string text = nested + tail;
      const std::string all_tight(depth, 'T');
      EXPECT_EQ(list_tightness(text), all_tight) << text;
      EXPECT_EQ(list_tightness(text + "\n"), all_tight) << text;
      EXPECT_EQ(list_tightness(text + "\n\n"), all_tight) << text;
      for (std::size_t m = 0; m < depth; ++m) {
        std::string loose_at_m = all_tight;
        loose_at_m[m] = 'L';
        const std::string indent(2 * m, ' ');
        for (const std::string& blank : {std::string("\n"), std::string("\n\n")}) {
          const std::string item = text + blank + indent + "- y\n";
          const std::string paragraph = text + blank + indent + "  y\n";
          EXPECT_EQ(list_tightness(item), loose_at_m) << item;
          EXPECT_EQ(list_tightness(paragraph), loose_at_m) << paragraph;
        }
      }
    }
  }
}

// Runs of blank lines of mixed blanks below nested blocks of every kind, then a line that
// continues, leaves or closes them: a blank line that repeats an earlier one of the run reuses
// where that one matched, so each case must still read as the reference reads it.
TEST(MarkdownParser, RunsOfBlankLinesBelowNestedBlocksAsTheReference) {
  const std::vector<std::string> prefixes = {"- ", "> ", "1. ", "- > ", "> - ", "-   ", "- - "};
  const std::vector<std::string> heads = {"a", "```", "~~~ x", "    code", "<div>", "<!--", "-"};
  const std::vector<std::vector<std::string>> runs = {
      {"", ""},         {"", "", ""},           {" ", ""},        {"", " ", ""},
      {"\t", "", "\t"}, {"     ", "", "     "}, {"  ", "  ", ""}, {"    ", "", "    ", ""}};
  const std::vector<std::string> tails = {"b", "  b", "    b", "- c", "```", "-->", "> d", ""};
  int cases = 0;
  for (const std::string& prefix : prefixes) {
    for (int depth = 1; depth <= 3; ++depth) {
      std::string opened;
      for (int i = 0; i < depth; ++i) opened += prefix;
      for (const std::string& head : heads) {
        for (const auto& run : runs) {
          std::string blanks;
          for (const std::string& line : run) blanks += line + "\n";
          for (const std::string& tail : tails) {
            const std::string text = opened + head + "\n" + blanks + tail + "\n" + blanks;
            EXPECT_EQ(render_html(text, {}), cmark_html(text)) << text;
            ++cases;
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 7 * 3 * 7 * 8 * 8);
}

// ---- block structure and start lines equal cmark's ---------------------------------------------

std::string cmark_blocks(const std::string& text) {
  cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
  cmark_iter* it = cmark_iter_new(doc);
  std::string out;
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    const char* name = nullptr;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_BLOCK_QUOTE:
        name = "quote";
        break;
      case CMARK_NODE_LIST:
        name = "list";
        break;
      case CMARK_NODE_ITEM:
        name = "item";
        break;
      case CMARK_NODE_CODE_BLOCK:
        name = "code";
        break;
      case CMARK_NODE_HTML_BLOCK:
        name = "html";
        break;
      case CMARK_NODE_PARAGRAPH:
        name = "para";
        break;
      case CMARK_NODE_HEADING:
        name = "heading";
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        name = "rule";
        break;
      default:
        break;
    }
    if (name == nullptr) continue;
    const bool leafish = cmark_node_get_type(n) == CMARK_NODE_THEMATIC_BREAK ||
                         cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK ||
                         cmark_node_get_type(n) == CMARK_NODE_HTML_BLOCK;
    if (ev == CMARK_EVENT_ENTER) {
      out += "(" + std::string(name) + "@" + std::to_string(cmark_node_get_start_line(n));
      if (leafish) out += ")";
    } else if (!leafish) {
      out += ")";
    }
  }
  cmark_iter_free(it);
  cmark_node_free(doc);
  return out;
}

std::string our_blocks(const std::string& text) {
  // Line numbers of byte offsets, counting "\r\n", "\r" and "\n" as one ending each.
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') line_starts.push_back(i + 1);
  }
  auto line_of = [&](std::size_t pos) {
    return std::upper_bound(line_starts.begin(), line_starts.end(), pos) - line_starts.begin();
  };
  Parser parser(text, {});
  std::string out;
  for (Event e; parser.next(e);) {
    const char* name = nullptr;
    switch (e.tag) {
      case Tag::BlockQuote:
        name = "quote";
        break;
      case Tag::List:
        name = "list";
        break;
      case Tag::Item:
        name = "item";
        break;
      case Tag::CodeBlock:
        name = "code";
        break;
      case Tag::HtmlBlock:
        name = "html";
        break;
      case Tag::Paragraph:
        name = "para";
        break;
      case Tag::Heading:
        name = "heading";
        break;
      default:
        break;
    }
    const auto line = std::to_string(line_of(e.range.start));
    if (e.kind == EventKind::Rule) {
      out += "(rule@" + line + ")";
    } else if (name != nullptr && e.kind == EventKind::Start) {
      out += "(" + std::string(name) + "@" + line;
      if (e.tag == Tag::CodeBlock || e.tag == Tag::HtmlBlock) out += ")";
    } else if (name != nullptr && e.kind == EventKind::End && e.tag != Tag::CodeBlock &&
               e.tag != Tag::HtmlBlock) {
      out += ")";
    }
  }
  return out;
}

TEST(MarkdownParser, BlockStructureAndStartLinesMatchTheReference) {
  // cmark keeps a paragraph's start on the link definitions taken off its front; ours starts
  // at the text that remains, which is what callers cut from.
  const std::set<int> starts_after_definitions = {208, 210, 215, 216};
  for (const auto& ex : spec_examples()) {
    if (starts_after_definitions.contains(ex.number)) continue;
    EXPECT_EQ(our_blocks(ex.markdown), cmark_blocks(ex.markdown)) << "example " << ex.number << "\n"
                                                                  << ex.markdown;
  }
  for (const auto& text : corpus()) EXPECT_EQ(our_blocks(text), cmark_blocks(text)) << text;
}

// ---- strikethrough against cmark-gfm -----------------------------------------------------------

TEST(MarkdownParser, StrikethroughMatchesCmarkGfm) {
  const auto cases = load("strikethrough.json");
  ASSERT_FALSE(cases.empty());
  ParserOptions options;
  options.strikethrough = true;
  for (const auto& c : cases) EXPECT_EQ(render_html(c.markdown, options), c.html) << c.markdown;
}

TEST(MarkdownParser, TildesAreTextWithoutTheSwitch) {
  EXPECT_EQ(render_html("~~a~~ ~b~\n", {}), "<p>~~a~~ ~b~</p>\n");
}

// ---- math --------------------------------------------------------------------------------------

struct MathCase {
  const char* text;
  EventKind kind;
  const char* content;  // nullptr: no math event at all
  std::size_t start;
  std::size_t end;
};

TEST(MarkdownParser, MathDelimiters) {
  const MathCase cases[] = {
      {"$x$", EventKind::InlineMath, "x", 0, 3},
      {"a $x^2$ b", EventKind::InlineMath, "x^2", 2, 7},
      {"$$\\frac{a}{b}$$", EventKind::DisplayMath, "\\frac{a}{b}", 0, 15},
      {"$$ $$", EventKind::DisplayMath, " ", 0, 5},       // blank content is the scan's to refuse
      {"$a\\$b$", EventKind::InlineMath, "a\\$b", 0, 6},  // an escaped dollar does not close
      {"\\$x$", EventKind::Text, nullptr, 0, 0},          // nor does an escaped one open
      {"$x", EventKind::Text, nullptr, 0, 0},
      {"$$x$", EventKind::Text, nullptr, 0, 0},       // runs pair by length
      {"$$$x$$$", EventKind::Text, nullptr, 0, 0},    // three or more dollars are text
      {"`$x$`", EventKind::Code, nullptr, 0, 0},      // code spans come first
      {"$`x`$", EventKind::InlineMath, "`x`", 0, 5},  // and math before a later code span
      {"$a\nb$", EventKind::InlineMath, "a\nb", 0, 5},
      {"*$x*$", EventKind::InlineMath, "x*", 1, 5},
      {"$x$$y$", EventKind::InlineMath, "x$$y", 0, 6},
      // A single dollar opens before a non-blank; the next one closes after a non-blank and
      // not before a digit, or the opening one is text.
      {"$a + b$", EventKind::InlineMath, "a + b", 0, 7},
      {"$x$.", EventKind::InlineMath, "x", 0, 3},
      {"I paid $5 and he paid $10", EventKind::Text, nullptr, 0, 0},
      {"echo $HOME and $PATH", EventKind::Text, nullptr, 0, 0},
      {"costs $5-$10", EventKind::Text, nullptr, 0, 0},
      {"$ x$", EventKind::Text, nullptr, 0, 0},
      {"$x $", EventKind::Text, nullptr, 0, 0},
      {"$x$5", EventKind::Text, nullptr, 0, 0},
      {"$5 for $x$", EventKind::InlineMath, "x", 7, 10},
      {"$$ a $$", EventKind::DisplayMath, " a ", 0, 7},  // display math is as before
  };
  ParserOptions options;
  options.math = true;
  for (const auto& c : cases) {
    Parser parser(c.text, options);
    std::vector<Event> math;
    for (Event e; parser.next(e);) {
      if (e.kind == EventKind::InlineMath || e.kind == EventKind::DisplayMath) math.push_back(e);
    }
    if (c.content == nullptr) {
      EXPECT_TRUE(math.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(math.size(), 1u) << c.text;
    EXPECT_EQ(math[0].kind, c.kind) << c.text;
    EXPECT_EQ(math[0].text, c.content) << c.text;
    EXPECT_EQ(math[0].range, (ByteRange{c.start, c.end})) << c.text;
  }
  // Without the switch dollars are text.
  EXPECT_EQ(render_html("$x$\n", {}), "<p>$x$</p>\n");
}

// ---- ranges ------------------------------------------------------------------------------------

struct RangeCase {
  const char* text;
  EventKind kind;
  Tag tag;
  std::size_t nth;  // which event of that kind and tag
  std::size_t start;
  std::size_t end;
  const char* resolved;  // expected text, or nullptr
};

TEST(MarkdownParser, EventRanges) {
  const RangeCase cases[] = {
      // Escapes: the text starts at the escaped character; entities span their reference.
      {"a\\*b", EventKind::Text, Tag::Paragraph, 1, 2, 4, "*b"},
      {"x &amp; y", EventKind::Text, Tag::Paragraph, 1, 2, 7, "&"},
      {"&#x41;", EventKind::Text, Tag::Paragraph, 0, 0, 6, "A"},
      // Inline constructs cover their delimiters.
      {"a *b* c", EventKind::Start, Tag::Emphasis, 0, 2, 5, nullptr},
      {"**b**", EventKind::Start, Tag::Strong, 0, 0, 5, nullptr},
      {"***b***", EventKind::Start, Tag::Strong, 0, 1, 6, nullptr},
      {"` a `", EventKind::Code, Tag::Paragraph, 0, 0, 5, "a"},
      {"``a`b``", EventKind::Code, Tag::Paragraph, 0, 0, 7, "a`b"},
      {"[t](http://u \"x\")", EventKind::Start, Tag::Link, 0, 0, 17, nullptr},
      {"![i](u)", EventKind::Start, Tag::Image, 0, 0, 7, nullptr},
      {"<http://u>", EventKind::Start, Tag::Link, 0, 0, 10, nullptr},
      {"a<b c=\"d\">", EventKind::InlineHtml, Tag::Paragraph, 0, 1, 10, "<b c=\"d\">"},
      {"a  \nb", EventKind::HardBreak, Tag::Paragraph, 0, 1, 4, nullptr},
      {"a\\\nb", EventKind::HardBreak, Tag::Paragraph, 0, 1, 3, nullptr},
      {"a\r\nb", EventKind::SoftBreak, Tag::Paragraph, 0, 1, 3, nullptr},
      // Blocks run from their marker to the end of their last line, line ending included.
      {"## h ##\nx", EventKind::Start, Tag::Heading, 0, 0, 8, nullptr},
      {"## h ##\nx", EventKind::Text, Tag::Paragraph, 0, 3, 4, "h"},
      {"h\n===\n", EventKind::Start, Tag::Heading, 0, 0, 6, nullptr},
      {"  > q\n> r\n\nx", EventKind::Start, Tag::BlockQuote, 0, 2, 10, nullptr},
      {"> q\n> r", EventKind::Text, Tag::Paragraph, 1, 6, 7, "r"},
      {"- a\n- b\n", EventKind::Start, Tag::Item, 1, 4, 8, nullptr},
      {"- a\n- b\n", EventKind::Start, Tag::List, 0, 0, 8, nullptr},
      {"```x\ny\n```\n", EventKind::Start, Tag::CodeBlock, 0, 0, 11, nullptr},
      {"```x\ny\n```\n", EventKind::Text, Tag::Paragraph, 0, 5, 7, "y\n"},
      {"    a\n\n    b\n\n", EventKind::Start, Tag::CodeBlock, 0, 4, 13, nullptr},
      {"[r]: /u\n\npara", EventKind::Start, Tag::Paragraph, 0, 9, 13, nullptr},
      {"[r]: /u\npara", EventKind::Start, Tag::Paragraph, 0, 8, 12, nullptr},
      {"a\n\n---\n", EventKind::Rule, Tag::Paragraph, 0, 3, 7, nullptr},
  };
  for (const auto& c : cases) {
    Parser parser(c.text, {});
    std::size_t seen = 0;
    bool found = false;
    for (Event e; parser.next(e);) {
      const bool tagged = e.kind == EventKind::Start || e.kind == EventKind::End;
      if (e.kind != c.kind || (tagged && e.tag != c.tag)) continue;
      if (seen++ != c.nth) continue;
      found = true;
      EXPECT_EQ(e.range, (ByteRange{c.start, c.end})) << c.text;
      if (c.resolved != nullptr) {
        EXPECT_EQ(e.text, c.resolved) << c.text;
      }
      break;
    }
    EXPECT_TRUE(found) << c.text;
  }
}

TEST(MarkdownParser, LinkKindsAndTargets) {
  struct Case {
    const char* text;
    LinkKind kind;
    const char* destination;
    const char* title;
  };
  const Case cases[] = {
      {"[a](</my url> 'T')", LinkKind::Inline, "/my url", "T"},
      {"[a][r]\n\n[r]: /r \"R\"", LinkKind::Reference, "/r", "R"},
      {"[r][]\n\n[r]: /r", LinkKind::Collapsed, "/r", ""},
      {"[R]\n\n[r]: /r", LinkKind::Shortcut, "/r", ""},
      {"<mumble://host/a>", LinkKind::Autolink, "mumble://host/a", ""},
      {"<me@example.com>", LinkKind::Email, "mailto:me@example.com", ""},
      {"[a](/x\\)y&amp;)", LinkKind::Inline, "/x)y&", ""},
  };
  for (const auto& c : cases) {
    Parser parser(c.text, {});
    bool found = false;
    for (Event e; parser.next(e);) {
      if (e.kind != EventKind::Start || e.tag != Tag::Link) continue;
      found = true;
      EXPECT_EQ(e.link_kind, c.kind) << c.text;
      EXPECT_EQ(e.destination, c.destination) << c.text;
      EXPECT_EQ(e.title, c.title) << c.text;
    }
    EXPECT_TRUE(found) << c.text;
  }
}

// One definition used by every kind of reference: each use links to it, and with the targets
// switched off the events are the same but for the reference links' targets.
TEST(MarkdownParser, DefinitionUsedManyTimes) {
  const std::string text = "[r] [r][] [a][r] ![r] [b](/v 'w')\n\n[r]: /u \"t\"\n";
  EXPECT_EQ(render_html(text, {}),
            "<p><a href=\"/u\" title=\"t\">r</a> <a href=\"/u\" title=\"t\">r</a> "
            "<a href=\"/u\" title=\"t\">a</a> <img src=\"/u\" alt=\"r\" title=\"t\" /> "
            "<a href=\"/v\" title=\"w\">b</a></p>\n");
  ParserOptions no_targets;
  no_targets.reference_targets = false;
  Parser with(text, {});
  Parser without(text, no_targets);
  std::size_t references = 0;
  for (Event a, b; with.next(a);) {
    ASSERT_TRUE(without.next(b));
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.tag, b.tag);
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.link_kind, b.link_kind);
    if (a.kind != EventKind::Start || (a.tag != Tag::Link && a.tag != Tag::Image)) continue;
    if (a.link_kind == LinkKind::Inline) {
      EXPECT_EQ(b.destination, "/v");
      EXPECT_EQ(b.title, "w");
      EXPECT_TRUE(b.has_title);
      continue;
    }
    ++references;
    EXPECT_EQ(a.destination, "/u");
    EXPECT_EQ(a.title, "t");
    EXPECT_TRUE(a.has_title);
    EXPECT_EQ(b.destination, "");
    EXPECT_EQ(b.title, "");
    EXPECT_FALSE(b.has_title);
  }
  Event rest;
  EXPECT_FALSE(without.next(rest));
  EXPECT_EQ(references, 4u);
}

// Link text used as its own label holds at most 999 bytes, however it is bracketed.
TEST(MarkdownParser, LinkTextLongerThanALabelIsNoReference) {
  auto links = [](const std::string& text) {
    Parser parser(text, {});
    std::size_t n = 0;
    for (Event e; parser.next(e);) {
      n += e.kind == EventKind::Start && (e.tag == Tag::Link || e.tag == Tag::Image);
    }
    return n;
  };
  for (const std::size_t length : {998u, 999u, 1000u, 1001u}) {
    const std::string label(length, 'a');
    const std::size_t expected = length <= 999 ? 1 : 0;
    const std::string definition = "\n\n[" + label + "]: /u\n";
    EXPECT_EQ(links("[" + label + "]" + definition), expected) << length;
    EXPECT_EQ(links("[" + label + "][]" + definition), expected) << length;
    EXPECT_EQ(links("![" + label + "]" + definition), expected) << length;
    // An escape counts both its bytes.
    const std::string escaped = "\\*" + std::string(length - 2, 'a');
    EXPECT_EQ(links("[" + escaped + "]\n\n[" + escaped + "]: /u\n"), expected) << length;
  }
  // In a deep nest of brackets no text is a label, and all of it stays text.
  const std::string nest = std::string(3000, '[') + "b" + std::string(3000, ']');
  EXPECT_EQ(render_html(nest + "\n\n[a]: /u\n", {}), "<p>" + nest + "</p>\n");
}

TEST(MarkdownParser, BlockDetails) {
  Parser parser("###### six\n\n3) x\n\n```rust  extra words\n```\n", {});
  std::vector<Event> starts;
  for (Event e; parser.next(e);) {
    if (e.kind == EventKind::Start) starts.push_back(e);
  }
  ASSERT_GE(starts.size(), 5u);
  EXPECT_EQ(starts[0].level, 6);
  EXPECT_FALSE(starts[0].setext);
  EXPECT_TRUE(starts[2].ordered);
  EXPECT_EQ(starts[2].start_number, 3u);
  EXPECT_EQ(starts[2].marker, ')');
  EXPECT_EQ(starts.back().code_kind, CodeBlockKind::Fenced);
  EXPECT_EQ(starts.back().text, "rust  extra words");
}

// Checks what every event stream must hold: ranges within the text, starts and ends paired
// with equal ranges, and every event inside the ranges of the constructs around it.
void check_stream(const std::string& text, ParserOptions options) {
  Parser parser(text, options);
  std::vector<Event> open;
  for (Event e; parser.next(e);) {
    ASSERT_LE(e.range.start, e.range.end) << text;
    ASSERT_LE(e.range.end, text.size()) << text;
    for (const auto& o : open) {
      ASSERT_GE(e.range.start, o.range.start) << text;
      ASSERT_LE(e.range.end, o.range.end) << text;
    }
    if (e.kind == EventKind::Start) {
      open.push_back(e);
    } else if (e.kind == EventKind::End) {
      ASSERT_FALSE(open.empty()) << text;
      ASSERT_EQ(open.back().tag, e.tag) << text;
      ASSERT_EQ(open.back().range, e.range) << text;
      open.pop_back();
    }
  }
  ASSERT_TRUE(open.empty()) << text;
}

TEST(MarkdownParser, EveryRangeLiesWithinTheInputAndNests) {
  std::vector<std::string> texts = corpus();
  for (const auto& ex : spec_examples()) texts.push_back(ex.markdown);
  for (const auto& c : load("strikethrough.json")) texts.push_back(c.markdown);
  for (const auto& text : texts) {
    for (int mask = 0; mask < 4; ++mask) {
      ParserOptions options;
      options.strikethrough = (mask & 1) != 0;
      options.math = (mask & 2) != 0;
      check_stream(text, options);
    }
  }
}

// Without texts the events are the same ones, only their texts (not a formula's) and link
// targets left out.
TEST(MarkdownParser, WithoutTextsOnlyTheTextsGo) {
  auto describe = [](const Event& e, bool keep_text) {
    std::ostringstream o;
    o << int(e.kind) << ' ' << int(e.tag) << ' ' << e.range.start << '-' << e.range.end << ' '
      << int(e.level) << e.setext << int(e.code_kind) << e.ordered << e.start_number << e.marker
      << e.tight << int(e.link_kind);
    if (keep_text) {
      o << " [" << e.text << "][" << e.destination << "][" << e.title << ']' << e.has_title;
    }
    return o.str();
  };
  std::vector<std::string> texts = corpus();
  for (const auto& ex : spec_examples()) texts.push_back(ex.markdown);
  for (const auto& c : load("strikethrough.json")) texts.push_back(c.markdown);
  for (const auto& text : texts) {
    for (int mask = 0; mask < 4; ++mask) {
      ParserOptions with;
      with.strikethrough = (mask & 1) != 0;
      with.math = (mask & 2) != 0;
      ParserOptions without = with;
      without.texts = false;
      Parser a(text, with);
      Parser b(text, without);
      Event x;
      Event y;
      for (;;) {
        const bool more = a.next(x);
        ASSERT_EQ(more, b.next(y)) << text;
        if (!more) break;
        const bool math = x.kind == EventKind::InlineMath || x.kind == EventKind::DisplayMath;
        EXPECT_EQ(describe(x, false), describe(y, false)) << text;
        if (math) {
          EXPECT_EQ(x.text, y.text) << text;
        } else {
          EXPECT_EQ(describe(y, true), describe(y, false) + " [][][]0") << text;
        }
      }
    }
  }
}

// ---- adversarial input ------------------------------------------------------------------------

std::size_t count_events(const std::string& text, ParserOptions options) {
  Parser parser(text, options);
  std::size_t n = 0;
  for (Event e; parser.next(e);) ++n;
  return n;
}

TEST(MarkdownParser, DeepNestingNeedsNoStack) {
  ParserOptions all;
  all.strikethrough = true;
  all.math = true;
  EXPECT_EQ(count_events(std::string(10000, '>') + " x\n", all), 2u * 10000 + 3);
  EXPECT_GT(count_events(std::string(10000, '[') + "x" + std::string(10000, ']'), all), 0u);
  EXPECT_GT(count_events(std::string(100000, '*'), all), 0u);
  EXPECT_GT(count_events(std::string(50000, '*') + "x" + std::string(50000, '*'), all), 0u);
  std::string images;
  for (int i = 0; i < 10000; ++i) images += "![";
  images += "x";
  for (int i = 0; i < 10000; ++i) images += "](u)";
  EXPECT_EQ(render_html(images, all).substr(0, 21), "<p><img src=\"u\" alt=\"");
  std::string lists;
  for (int i = 0; i < 2000; ++i)
    lists += std::string(static_cast<std::size_t>(2 * i), ' ') + "- a\n";
  EXPECT_GT(count_events(lists, all), 2000u * 4);
  std::string mixed;
  for (int i = 0; i < 20000; ++i) mixed += "<!-- `a` $b$ ~~c~~ [d](";
  EXPECT_GT(count_events(mixed, all), 0u);
}

}  // namespace
}  // namespace marvek::content::markdown
