// Renders arbitrary text as HTML through our parser and through Debian's cmark: the two must
// agree byte for byte. Messages are UTF-8 by the time they are parsed; cmark rewrites broken
// bytes and NUL before parsing while we leave them in place, takes form feeds and vertical tabs
// for blanks where CommonMark means spaces and tabs, and lets other ASCII controls into raw link
// destinations, which CommonMark forbids. Texts with any of those are not compared. Nor are texts
// with backticks: after an opening run finds no closer, cmark 0.30.2 misses later code spans
// ("`` a` b` `c`" leaves "`c`" as text), and after a "_" closer that found no opener it stops
// later "_" closers of other lengths short (",_<a__ v_" gets no emphasis); the unit tests hold
// those rules to CommonMark. Last, cmark keeps the blanks that start a lazy line after a backslash
// line break, which CommonMark drops, and a definition whose title line turns out to be text
// still lends that title to its links, and some processing instructions ("<??" ... "?>") are
// not read as raw HTML, and a title may close on a quote or parenthesis that a backslash escapes;
// texts with a backslash before a line end, a quote or ")", "]:" or "<?" are skipped. cmark's table
// of Unicode punctuation is not ICU's (it takes U+2E50, a symbol, for punctuation), so only
// non-ASCII letters and digits are compared, where the emphasis rules read no such table
// difference. Tabs are left to the CommonMark examples: cmark keeps the rest of a tab split by a
// list item's indent at the start of a paragraph line inside raw HTML, where we drop the line's
// blanks. CDATA ("<![") is left out as well: cmark misses a section whose end follows a run of "]".
// In a link destination cmark still reads an entity after an escaped "&" ("\&quot;" becomes a
// quote), where CommonMark keeps the text "&quot;"; texts with "\&" are skipped. cmark also
// decodes entities inside an autolink, which CommonMark gives no example of and we keep as text;
// texts with both "&" and "<" are skipped. A blank line after a rule inside a list item leaves
// cmark's list tight, where items separated by a blank line make a loose one; lists holding a rule
// are compared only when the text has no blank line. A line of a closing or self-closing "pre",
// "script", "style" or "textarea" tag is raw HTML inline in a paragraph, where cmark starts an
// HTML block; texts naming those elements in a tag are left to the CommonMark examples.
#include <cmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "content/markdown/html.hpp"

namespace {

bool has_blank_line(std::string_view text) {
  bool blank = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      if (blank) return true;
      blank = true;
    } else if (c != ' ') {
      blank = false;
    }
  }
  return false;
}

bool has_raw_text_tag(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view name :
       {"<pre", "<script", "<style", "<textarea", "</pre", "</script", "</style", "</textarea"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek::content::markdown;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!marvek::is_valid_utf8(text)) return 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == 0x7F || c == '`' ||
        c == '_') {
      return 0;
    }
  }
  if (text.find("\\\n") != std::string_view::npos || text.find("\\\r") != std::string_view::npos ||
      text.find("]:") != std::string_view::npos || text.find("<?") != std::string_view::npos ||
      text.find("<![") != std::string_view::npos || text.find("\\'") != std::string_view::npos ||
      text.find("\\\"") != std::string_view::npos || text.find("\\)") != std::string_view::npos ||
      text.find("\\&") != std::string_view::npos ||
      (text.find('&') != std::string_view::npos && text.find('<') != std::string_view::npos)) {
    return 0;
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto d = marvek::unicode::decode(text, i);
    if (d.scalar >= 0x80 && !marvek::unicode::is_alphanumeric(d.scalar)) return 0;
    i += d.size;
  }
  if (has_raw_text_tag(text)) return 0;
  const std::string ours = render_html(text, {});
  if (ours.find("<hr />") != std::string::npos && ours.find("<li>") != std::string::npos &&
      has_blank_line(text)) {
    return 0;
  }
  std::unique_ptr<char, decltype(&std::free)> theirs(
      cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_UNSAFE), &std::free);
  if (ours != theirs.get()) {
    std::fprintf(stderr, "--- ours\n%s--- cmark\n%s", ours.c_str(), theirs.get());
    std::abort();
  }
  return 0;
}
