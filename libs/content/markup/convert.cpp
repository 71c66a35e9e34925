/*
 * Converts message HTML to Markdown with tags set between delimiters. render first measures the
 * raw text with nesting_depth and most_attributes, which need no parse, and from that picks one of
 * two paths. rich_path builds a gumbo tree and walks it with an explicit stack, where
 * enter_element writes an element's opening and returns an ElementExit that the walk carries out
 * once the children are done. fallback_path builds no tree and collects text from tokenizer
 * events. Both results then pass through the same repair, trimming and size check.
 */
#include "content/markup/convert.hpp"

#include <gumbo.h>

#include <memory>
#include <variant>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "content/html/tokenizer.hpp"
#include "content/markup/elements.hpp"
#include "core/hex.hpp"

namespace marvek::content::markup {

namespace {

constexpr std::string_view kBom = "\xef\xbb\xbf";

bool is_delimiter(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view kVoidElements[] = {"area",  "base",   "br",    "col",  "embed",
                                              "hr",    "img",    "input", "link", "meta",
                                              "param", "source", "track", "wbr"};

bool is_void(std::string_view name) {
  // The longest name in the table has six letters, so a long name is turned away without any
  // comparison.
  if (name.size() >= 16) return false;
  for (const auto v : kVoidElements) {
    if (core::ascii_iequals(name, v)) return true;
  }
  return false;
}

// The elements written with none of their content.
bool is_dropped(std::string_view name) {
  return name == "head" || name == "math" || name == "template" || name == "noscript" ||
         name == "svg" || name == "style" || name == "title" || name == "embed" ||
         name == "script" || name == "iframe" || name == "object";
}

// The elements in which white space between child tags is source layout, not text. rich_path skips
// such a child only if is_blank_line_text also accepts it.
bool skips_blank_lines(std::string_view name) {
  return name == "ul" || name == "ol" || name == "tr" || name == "html" || name == "body" ||
         name == "table" || name == "thead" || name == "tbody" || name == "tfoot";
}

bool is_blank_line_text(std::string_view text) {
  // White space without a line break is kept: the blank in "<ul> <li>" reaches the output, the
  // line break in "<ul>\n<li>" does not.
  if (text.find('\n') == std::string_view::npos) return false;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

// Parse errors change nothing we show, and gumbo keeps a copy of the open-element stack with each
// one it records: deep nesting with many stray end tags would cost depth times errors in memory.
const GumboOptions& parse_options() {
  static const GumboOptions options = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  return options;
}

// Frees the tree with the same options it was parsed with, because gumbo takes its deallocator
// from them.
struct GumboDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&parse_options(), output); }
};

// Gives the name in lower case, as is_dropped and enter_element compare it exactly. For a tag
// gumbo does not know, the name is cut out of original_tag, which points into the parsed text, so
// that text must outlive the tree.
std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return core::ascii_lowercase(std::string_view(piece.data, piece.length));
}

Attributes element_attributes(const GumboElement& element) {
  Attributes out;
  out.reserve(element.attributes.length);
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    out.push_back(html::Attribute{a->name, a->value});
  }
  return out;
}

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

Result<std::string, ContentError> rich_path(std::string_view text) {
  const std::unique_ptr<GumboOutput, GumboDeleter> output(
      gumbo_parse_with_options(&parse_options(), text.data(), text.size()));
  if (!output) return fail(ContentError::too_long());  // gumbo gave up: nothing we could show
  MarkupBuilder b;
  using Step = std::variant<const GumboNode*, ElementExit>;
  // Work still to do, last in first out. Keeping it here and not in recursive calls means that
  // deep nesting uses heap, not call stack.
  std::vector<Step> stack;
  stack.emplace_back(static_cast<const GumboNode*>(output->document));
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (auto* exit = std::get_if<ElementExit>(&step)) {
      // Closings are stored in the order their tags were opened and written backwards, so that the
      // tags nest: "{b}{u}x{/u}{/b}".
      for (auto it = exit->closings.rbegin(); it != exit->closings.rend(); ++it) b.push_tag(*it);
      // The closing fence of a "pre" needs a line of its own, so the line is broken first if the
      // content did not end with one.
      if (exit->suffix) {
        b.break_line();
        b.push_chars(*exit->suffix, '\n');
      }
      b.pre_depth -= std::min(b.pre_depth, exit->leave_pre);
      if (exit->leave_list && !b.lists.empty()) b.lists.pop_back();
      if (exit->leave_row && !b.rows.empty()) b.rows.pop_back();
      // When several blocks end together, the first to leave writes the line break and the outer
      // ones add none: "<div><p>x</p></div>" gives one, not two.
      if (exit->newline_after && !b.at_line_start) {
        b.text.push_back('\n');
        b.at_line_start = true;
      }
      continue;
    }
    const GumboNode* node = std::get<const GumboNode*>(step);
    const GumboVector* children = nullptr;
    std::string name;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      name = element_name(node->v.element);
      // Leaves before enter_element is called, so a dropped element writes nothing, queues no exit
      // step and has no child visited.
      if (is_dropped(name)) continue;
      // The exit step goes on the stack before the children, so it comes off only after all of
      // them and their descendants.
      stack.emplace_back(enter_element(b, name, element_attributes(node->v.element), node));
      // Stops a walk whose output grows far beyond its input. kWalkLimit is wider than the final
      // limit because render may still get under that one by removing the tags.
      if (b.text.size() > kWalkLimit) return fail(ContentError::too_long());
      children = &node->v.element.children;
    } else if (is_text(node)) {
      b.push_text(node->v.text.text);
      if (b.text.size() > kWalkLimit) return fail(ContentError::too_long());
    } else if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    }
    if (!children) continue;
    const bool skip_blank = skips_blank_lines(name);
    // Pushed from last to first, so that the first child is on top and the text comes out in
    // document order.
    for (unsigned i = children->length; i > 0; --i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i - 1]);
      if (skip_blank && is_text(child) && is_blank_line_text(child->v.text.text)) continue;
      stack.emplace_back(child);
    }
  }
  return std::move(b.text);
}

// The readable text of a message the tree may not hold: line breaks at block boundaries, no tags.
class PlainTextSink : public html::TokenSink {
 public:
  html::Switch process_token(const html::Token& t) override {
    if (t.kind == html::TokenKind::StartTag || t.kind == html::TokenKind::EndTag) {
      // While an element is being skipped, tags write no line breaks either; only the end tag with
      // the same name ends the skip.
      if (skipping_) {
        if (t.kind == html::TokenKind::EndTag && t.name == *skipping_) skipping_.reset();
        return html::Switch::Continue;
      }
      const std::string& n = t.name;
      if (n == "br") {
        text.push_back('\n');
      } else if (n == "p" || n == "li" || n == "tr" || n == "h1" || n == "h2" || n == "h3" ||
                 n == "h4" || n == "h5" || n == "h6" || n == "hr" || n == "div" || n == "pre" ||
                 n == "blockquote") {
        // Start and end tags both come here, so the check for an existing line break keeps
        // "</p><p>" from leaving an empty line. A "br" above has no such check and adds its break
        // each time.
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
      }
      if (t.kind == html::TokenKind::StartTag &&
          (n == "svg" || n == "head" || n == "math" || n == "style" || n == "title" ||
           n == "embed" || n == "script" || n == "iframe" || n == "object" || n == "template" ||
           n == "noscript")) {
        skipping_ = n;
      }
    } else if (t.kind == html::TokenKind::Character && !skipping_) {
      // A throwaway builder, used because push_text strips the tag delimiter; text on this path
      // must not hold one either.
      MarkupBuilder copy;
      if (t.data.find('\0') == std::string::npos) {
        copy.push_text(t.data);
      } else {
        // A NUL in text is a token of its own, which this path ignores.
        std::string kept = t.data;
        std::erase(kept, '\0');
        copy.push_text(kept);
      }
      text.append(copy.text);
    }
    return html::Switch::Continue;
  }

  std::string text;

 private:
  std::optional<std::string> skipping_;
};

std::string fallback_path(std::string_view text) {
  PlainTextSink sink;
  html::Tokenizer tokenizer(sink);
  tokenizer.feed(text);
  tokenizer.finish();
  return std::move(sink.text);
}

// Removes each delimiter pair with what stands between them. This relies on delimiters coming in
// pairs, which holds as long as text and tag contents are stripped of them before they are
// written.
std::string without_tags(std::string_view text) {
  std::string out;
  bool inside = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t found = text.find(kTagDelimiter, pos);
    const std::size_t end = found == std::string_view::npos ? text.size() : found;
    if (!inside) out.append(text.substr(pos, end - pos));
    if (found == std::string_view::npos) break;
    // Each delimiter flips the state: in "a{b}c", with a brace for each delimiter, "a" is copied,
    // "b" is passed over and "c" is copied.
    inside = !inside;
    pos = found + kTagDelimiter.size();
  }
  return out;
}

}  // namespace

std::size_t nesting_depth(std::string_view text) {
  // Names of the tags still open, as views into text. An end tag closes the innermost one only, so
  // in "<b><i></b>" both stay open, and later tags count on top of them. A '<' inside an attribute
  // value is counted as well.
  std::vector<std::string_view> stack;
  std::size_t deepest = 0;
  std::size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    std::size_t start = pos + 1;
    ++pos;
    if (start >= text.size()) break;
    const bool end_tag = text[start] == '/';
    if (end_tag) ++start;
    // Reading one character past 64 is enough to tell that a name is too long; an end tag with
    // such a name closes nothing.
    const std::size_t window = std::min<std::size_t>(65, text.size() - start);
    std::size_t len = 0;
    while (len < window && !is_delimiter(text[start + len])) ++len;
    const std::string_view name = text.substr(start, len);
    if (name.empty() || !is_ascii_letter(name.front())) continue;
    if (end_tag) {
      if (name.size() <= 64 && !stack.empty() && core::ascii_iequals(name, stack.back())) {
        stack.pop_back();
      }
    } else if (!is_void(name)) {
      stack.push_back(name);
      deepest = std::max(deepest, stack.size());
    }
  }
  return deepest;
}

std::size_t most_attributes(std::string_view text) {
  const auto space = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
  };
  const std::size_t size = text.size();
  std::size_t most = 0;
  std::size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    ++pos;
    if (pos >= size || !is_ascii_letter(text[pos])) continue;
    while (pos < size && !is_delimiter(text[pos])) ++pos;
    std::size_t count = 0;
    // True where the next character would begin a new name, so a name is counted at its first
    // character and not at the others.
    bool apart = true;
    while (pos < size && text[pos] != '>') {
      const char c = text[pos];
      if (space(c) || c == '/') {
        apart = true;
        ++pos;
      } else if (c == '=') {
        // Blanks after '=' belong to the value, and a blank before it does not matter: "c = d e"
        // counts c and e, and d is skipped as a value.
        ++pos;
        while (pos < size && space(text[pos])) ++pos;
        if (pos < size && (text[pos] == '"' || text[pos] == '\'')) {
          const std::size_t close = text.find(text[pos], pos + 1);
          // A quote that is never closed takes the rest of the text as its value, which ends the
          // scan.
          pos = close == std::string_view::npos ? size : close + 1;
        } else {
          while (pos < size && !space(text[pos]) && text[pos] != '>') ++pos;
        }
        apart = true;
      } else {
        if (apart) ++count;
        apart = false;
        ++pos;
      }
    }
    most = std::max(most, count);
  }
  return most;
}

Result<std::string, ContentError> render(std::string_view text) {
  if (text.size() > kContentLimit) return fail(ContentError::too_long());
  std::string out;
  if (nesting_depth(text) <= kNestingLimit && most_attributes(text) <= kAttributeLimit) {
    // The tree builder keeps a leading byte order mark as text; the standard drops it.
    std::string_view body = text;
    if (body.starts_with(kBom)) body.remove_prefix(kBom.size());
    out = MARVEK_TRY(rich_path(body));
  } else {
    std::string_view body = text;
    if (body.starts_with(kBom)) body.remove_prefix(kBom.size());
    out = fallback_path(body);
  }
  // Gumbo writes a numeric reference to a surrogate as its three bytes, which are not UTF-8; the
  // standard reads it as U+FFFD.
  if (!is_valid_utf8(out)) out = unicode::to_valid_utf8(out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // A line break in front of an opening code fence is dropped, so "<br><pre>x</pre>" begins with
  // the fence itself.
  if (out.starts_with("\n```")) out.erase(0, 1);
  if (out.size() <= kContentLimit) return out;
  // Tags can outweigh the text: 20,000 times "<li>a</li>" is 200,000 bytes in and about 360,000
  // out, as each item tag takes 16 bytes, yet only about 40,000 without tags. Such a message loses
  // its styling instead of being refused.
  if (out.find(kTagDelimiter) != std::string::npos) {
    std::string bare = without_tags(out);
    if (bare.size() <= kContentLimit) return bare;
  }
  return fail(ContentError::too_long());
}

}  // namespace marvek::content::markup
