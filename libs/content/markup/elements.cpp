/*
 * Holds the rules that turn one HTML element into Markdown text and tags. enter_element writes
 * what belongs before the children into the MarkupBuilder and returns what must follow them, so
 * its caller has to carry out each ElementExit after the children and in nested order. The builder
 * is the state shared by the whole walk: the text so far, whether a line has just begun, the open
 * lists and rows, the depth of "pre" and the number of links. Text from the message goes in
 * through push_text, which strips the delimiter, and tags through push_tag, which does not.
 */
#include "content/markup/elements.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "content/markup/color.hpp"
#include "content/markup/links.hpp"
#include "core/hex.hpp"
#include "core/message_text.hpp"

namespace marvek::content::markup {

void MarkupBuilder::push_text(std::string_view piece) {
  const std::size_t before = text.size();
  for (std::size_t pos = 0; pos < piece.size();) {
    const std::size_t found = piece.find(kTagDelimiter, pos);
    const std::size_t end = found == std::string_view::npos ? piece.size() : found;
    text.append(piece.substr(pos, end - pos));
    pos = found == std::string_view::npos ? piece.size() : found + kTagDelimiter.size();
  }
  // Left alone when nothing was added, for an empty piece or one made only of delimiters; the last
  // character would then say nothing about this piece, and text may even be empty.
  if (text.size() != before) at_line_start = text.back() == '\n';
}

void MarkupBuilder::push_chars(std::string_view chars, char last) {
  std::string all(chars);
  all.push_back(last);
  push_text(all);
}

// Does not touch at_line_start, because a tag is not visible text. So an "li" directly inside
// another item puts its tag on the same line instead of breaking it. The tag must not contain the
// delimiter, which nothing here removes.
void MarkupBuilder::push_tag(std::string_view tag) {
  text.append(kTagDelimiter);
  text.append(tag);
  text.append(kTagDelimiter);
}

void MarkupBuilder::break_line() {
  if (at_line_start) return;
  text.push_back('\n');
  at_line_start = true;
}

// Gives the first attribute with exactly this name. The pointer leads into the list passed in, so
// it is good only as long as that list is unchanged.
const std::string* attribute(const Attributes& attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

namespace {

// Decimal u32 with an optional "+": no other character, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked per digit in 64 bits, so value never gets far above the 32-bit range and cannot
    // wrap, whatever the length of the text.
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string color_tag(const Color& c) {
  return fmt::format("color:{:02x}{:02x}{:02x}", c[0], c[1], c[2]);
}

std::string_view inline_tag(std::string_view name) {
  if (name == "b" || name == "strong") return "b";
  if (name == "i" || name == "em" || name == "cite" || name == "dfn" || name == "var") return "i";
  if (name == "u" || name == "ins") return "u";
  if (name == "s" || name == "strike" || name == "del") return "s";
  if (name == "code" || name == "tt" || name == "kbd" || name == "samp") return "code";
  return {};
}

// Appends a tag for each declaration it knows, in the order written. Repeated properties are not
// merged, so two "color" declarations give two nested tags. A piece without a colon is skipped.
void style_tags(std::string_view style, std::vector<std::string>& tags) {
  std::size_t pos = 0;
  // The last piece sets pos to size + 1, which ends the loop; an empty style makes one pass over
  // an empty piece.
  while (pos <= style.size()) {
    std::size_t end = style.find(';', pos);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view piece = style.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property =
        core::ascii_lowercase(unicode::trim_white_space(piece.substr(0, colon)));
    const std::string value =
        core::ascii_lowercase(unicode::trim_white_space(piece.substr(colon + 1)));
    if (property == "color") {
      if (const auto c = parse_color(value)) tags.push_back(color_tag(*c));
    } else if (property == "font-style") {
      if (value == "italic" || value == "oblique") tags.emplace_back("i");
    } else if (property == "font-weight") {
      const auto weight = parse_u32(value);
      if (value == "bold" || value == "bolder" || (weight && *weight >= kBoldWeight)) {
        tags.emplace_back("b");
      }
    } else if (property == "font-family") {
      if (value.find("mono") != std::string::npos || value.find("courier") != std::string::npos) {
        tags.emplace_back("code");
      }
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      // One declaration can give both tags: "underline line-through" yields "u" and then "s".
      if (value.find("underline") != std::string::npos) tags.emplace_back("u");
      if (value.find("line-through") != std::string::npos) tags.emplace_back("s");
    }
  }
}

void start_block(MarkupBuilder& b, ElementExit& exit) {
  b.break_line();
  exit.newline_after = true;
}

// One bullet per list level from 1 to 4, the fourth being the first again. list_item caps the
// depth at 4, which keeps the index within this table.
constexpr std::string_view kBullets[] = {"\xe2\x80\xa2", "\xe2\x97\xa6", "\xe2\x96\xaa",
                                         "\xe2\x80\xa2"};

void list_item(MarkupBuilder& b) {
  // An item outside any list counts as level 1 and gets a bullet.
  const std::size_t depth = b.lists.empty() ? 1 : std::min<std::size_t>(b.lists.size(), 4);
  std::string marker;
  if (b.lists.empty() || !b.lists.back().ordered) {
    marker = kBullets[depth - 1];
  } else {
    auto& counter = b.lists.back().counter;
    // The counter holds the number of the previous item, so it goes up before it is printed. At
    // the largest 32-bit value it stays there instead of wrapping to 0.
    if (counter < 0xFFFF'FFFFu) ++counter;
    marker = fmt::format("{}.", counter);
  }
  b.push_tag(fmt::format("item:{}:{}", depth, marker));
}

void image(MarkupBuilder& b, const Attributes& attributes) {
  const std::string* src = attribute(attributes, "src");
  // Only a source that decodes as image data goes into the output; a web address, a broken data
  // URL or a missing "src" becomes the placeholder.
  if (!src || !core::message_text::decode_image_data_url(*src)) {
    b.push_text(kImagePlaceholder);
    return;
  }
  std::string cleaned;
  for (std::size_t i = 0; i < src->size();) {
    const unicode::Decoded d = unicode::decode(*src, i);
    // White space may break up the data, so it is taken out; U+FFFC is too, because it would end
    // the tag early.
    if (!(d.valid && unicode::is_white_space(d.scalar)) && !(d.valid && d.scalar == 0xFFFC)) {
      cleaned.append(*src, i, d.size);
    }
    i += d.size;
  }
  b.push_tag(cleaned);
  // An image is visible content although it is written as a tag, so the next block has to start on
  // a new line.
  b.at_line_start = false;
}

}  // namespace

std::optional<std::uint32_t> parse_list_start(std::string_view text) {
  return parse_u32(unicode::trim_white_space(text));
}

std::size_t longest_backtick_run(const GumboNode* node) {
  std::size_t longest = 0;
  // Reset only by another character, not at the end of a text node, so "``<b>`</b>" counts as a
  // run of 3, which is how the backticks meet in the output.
  std::size_t run = 0;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE ||
        n->type == GUMBO_NODE_DOCUMENT) {
      const GumboVector& children =
          n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
      for (unsigned i = children.length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
      }
    } else if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
               n->type == GUMBO_NODE_CDATA) {
      for (const char* p = n->v.text.text; *p; ++p) {
        run = *p == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
  }
  return longest;
}

std::string backtick_fence(std::size_t n) { return std::string(n, '`'); }

ElementExit enter_element(MarkupBuilder& b, std::string_view name, const Attributes& attributes,
                          const GumboNode* node) {
  // Filled by the rules below. For a heading or an item it gets no closing tag of its own, as the
  // line break after the content ends those.
  ElementExit exit;
  // The element's own rule.
  if (name == "p" || name == "div" || name == "dl" || name == "dt" || name == "dd" ||
      name == "table" || name == "thead" || name == "tbody" || name == "tfoot" ||
      name == "center" || name == "figure" || name == "address" || name == "caption" ||
      name == "figcaption") {
    start_block(b, exit);
  } else if (name == "br") {
    b.text.push_back('\n');
    b.at_line_start = true;
  } else if (name == "hr") {
    b.break_line();
    b.push_tag("hr");
    b.text.push_back('\n');
    b.at_line_start = true;
  } else if (name == "h1" || name == "h2" || name == "h3" || name == "h4" || name == "h5" ||
             name == "h6") {
    b.break_line();
    b.push_tag(name == "h1" ? "h1" : name == "h2" ? "h2" : "h3");
    exit.newline_after = true;
  } else if (name == "ul" || name == "ol") {
    b.break_line();
    ListEntry entry;
    if (name == "ol") {
      entry.ordered = true;
      const std::string* start = attribute(attributes, "start");
      const auto s = start ? parse_list_start(*start) : std::nullopt;
      // Stored as one less than the first number, since list_item adds one before printing:
      // start=3 stores 2 and prints "3.". A zero or unreadable start leaves the default counter.
      // The zero test also keeps the subtraction from wrapping.
      if (s && *s != 0) entry.counter = std::min(*s, kListStartCap) - 1;
    }
    b.lists.push_back(entry);
    exit.newline_after = true;
    exit.leave_list = true;
  } else if (name == "li") {
    b.break_line();
    list_item(b);
    exit.newline_after = true;
  } else if (name == "tr") {
    b.break_line();
    // Rows form a stack, so a table inside a cell counts its own cells and the outer row resumes
    // afterwards.
    b.rows.push_back(0);
    exit.newline_after = true;
    exit.leave_row = true;
  } else if (name == "td" || name == "th") {
    if (!b.rows.empty()) {
      // The count goes up for each cell, and the separator is written from the second on, so a row
      // neither starts nor ends with one.
      if (++b.rows.back() > 1) b.push_text(kCellSeparator);
      if (name == "th") {
        b.push_tag("b");
        exit.closings.emplace_back("/b");
      }
    }
  } else if (name == "blockquote") {
    b.break_line();
    b.push_tag("quote");
    exit.closings.emplace_back("/quote");
    exit.newline_after = true;
  } else if (name == "pre") {
    b.break_line();
    // Only the outermost "pre" writes a fence. Its length is one more than the longest run inside,
    // and at least 3, so backticks in the content cannot close it.
    if (b.pre_depth == 0) {
      const std::string fence =
          backtick_fence(std::max<std::size_t>(longest_backtick_run(node), 2) + 1);
      b.push_chars(fence, '\n');
      exit.suffix = fence;
    }
    ++b.pre_depth;
    exit.leave_pre = 1;
    exit.newline_after = true;
  } else if (name == "a") {
    const std::string* href = attribute(attributes, "href");
    // Counts accepted links only; a target that link_target refuses uses up nothing. Past the
    // limit, the link's text is still written by the walk, without a tag.
    if (b.links < kMarkupLinkLimit && href) {
      if (const auto target = link_target(*href)) {
        ++b.links;
        b.push_tag("link:" + *target);
        exit.closings.emplace_back("/link");
      }
    }
  } else if (name == "img") {
    image(b, attributes);
  }

  // The inline tags: the element's own, then those of its style, in declaration order.
  std::vector<std::string> tags;
  if (const std::string_view tag = inline_tag(name); !tag.empty()) {
    tags.emplace_back(tag);
  } else if (name == "font") {
    if (const std::string* color = attribute(attributes, "color")) {
      if (const auto c = parse_color(*color)) tags.push_back(color_tag(*c));
    }
  }
  if (const std::string* style = attribute(attributes, "style");
      style && style->size() <= kStyleLimit) {
    style_tags(*style, tags);
  }
  for (const auto& tag : tags) {
    // The closing tag drops everything from the colon on: "color:ff0000" is closed by "/color",
    // and "b", which has no colon, by "/b".
    exit.closings.push_back("/" + tag.substr(0, tag.find(':')));
    b.push_tag(tag);
  }
  return exit;
}

}  // namespace marvek::content::markup
