/*
 * Pulls events from the parser one at a time and appends their HTML to a single growing string,
 * returned once the events run out. A stack of open elements carries what a closing tag needs from
 * its start event. While an image is open a second branch takes over: only escaped text and spaces
 * go out, as the image's alternative text, and the main switch sees nothing until the outermost
 * image has ended. Text goes through one escaper, link and image targets through another that also
 * percent-encodes.
 */
#include "content/markdown/html.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "legacy-html/lib.hpp"

namespace marvek::content::markdown {

namespace {

void escape_html(std::string& out, std::string_view text) {
  legacy_html::append_escaped(out, text, legacy_html::LineFeeds::Keep);
}

// Works byte by byte, so a multi-byte character gets one escape per byte: "é" is C3 A9 in UTF-8
// and comes out as %C3%A9.
void escape_href(std::string& out, std::string_view url) {
  // The percent sign belongs to this set so that an escape already in the URL survives: %20 does
  // not turn into %2520.
  static constexpr std::string_view kSafe = "-_.!~*'();/?:@&=+$,%#";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Ampersand and apostrophe are also in kSafe, so they must be tested first to come out as
    // entities.
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else if (alnum || (c < 0x80 && kSafe.find(ch) != std::string_view::npos)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// Adds a newline only if the output is not already at the start of a line, so block tags can call
// it without leaving blank lines.
void cr(std::string& out) {
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

}  // namespace

std::string render_html(std::string_view text, ParserOptions options) {
  Parser parser(text, options);
  std::string out;
  Event e;
  // The open blocks with what their ends need: paragraphs directly inside an item of a tight
  // list show no <p>; lists close as they opened; images write their children as plain
  // alternative text, then their title.
  struct Open {
    Tag tag;
    bool flag = false;  // list: ordered; item: its list is tight
    std::uint8_t level = 0;
  };
  std::vector<Open> open;
  // One entry per open image, outermost first. Being non-empty is what switches the loop to
  // alternative text; both vectors are pushed and popped together.
  std::vector<std::string> image_titles;
  std::vector<bool> image_has_title;
  // Only the innermost open block counts: a paragraph in a quote inside a tight item still gets
  // its tags, since the quote is then on top.
  auto in_tight_item = [&] {
    return !open.empty() && open.back().tag == Tag::Item && open.back().flag;
  };
  while (parser.next(e)) {
    if (!image_titles.empty()) {
      switch (e.kind) {
        case EventKind::Start:
          if (e.tag == Tag::Image) image_titles.push_back(e.title);
          if (e.tag == Tag::Image) image_has_title.push_back(e.has_title);
          break;
        case EventKind::End:
          if (e.tag == Tag::Image) {
            // Only the outermost image wrote an img tag, so only its end closes the alt attribute
            // and adds the title. A nested image just drops its own entry.
            if (image_titles.size() == 1) {
              out += "\"";
              if (image_has_title.back()) {
                out += " title=\"";
                escape_html(out, image_titles.back());
                out += "\"";
              }
              out += " />";
            }
            image_titles.pop_back();
            image_has_title.pop_back();
          }
          break;
        case EventKind::Text:
        case EventKind::Code:
        case EventKind::InlineHtml:  // raw HTML shows as its text in an alternative text
        case EventKind::InlineMath:
        case EventKind::DisplayMath:
          escape_html(out, e.text);
          break;
        case EventKind::SoftBreak:
        case EventKind::HardBreak:
          out.push_back(' ');
          break;
        default:
          break;
      }
      // Starts and ends inside an image both bypass the open stack, which therefore stays
      // balanced.
      continue;
    }
    switch (e.kind) {
      case EventKind::Start:
        switch (e.tag) {
          case Tag::Paragraph:
            if (!in_tight_item()) {
              cr(out);
              out += "<p>";
            }
            break;
          case Tag::Heading:
            cr(out);
            out += "<h" + std::to_string(e.level) + ">";
            break;
          case Tag::BlockQuote:
            cr(out);
            out += "<blockquote>\n";
            break;
          case Tag::CodeBlock: {
            cr(out);
            out += "<pre><code";
            // The first word of the info string names the language: "rust ignore" gives
            // language-rust. Without a blank the position is npos and substr takes the whole
            // string.
            const std::size_t space = e.text.find_first_of(" \t\n");
            const std::string_view lang = std::string_view(e.text).substr(0, space);
            if (!lang.empty()) {
              out += " class=\"language-";
              escape_html(out, lang);
              out += "\"";
            }
            out += ">";
            break;
          }
          case Tag::HtmlBlock:
            cr(out);
            break;
          case Tag::List:
            cr(out);
            if (!e.ordered) {
              // HTML numbers an ordered list from 1 by default, so only another start, 0 included,
              // needs the attribute.
              out += "<ul>\n";
            } else if (e.start_number == 1) {
              out += "<ol>\n";
            } else {
              out += "<ol start=\"" + std::to_string(e.start_number) + "\">\n";
            }
            break;
          case Tag::Item:
            cr(out);
            out += "<li>";
            break;
          case Tag::Emphasis:
            out += "<em>";
            break;
          case Tag::Strong:
            out += "<strong>";
            break;
          case Tag::Strikethrough:
            out += "<del>";
            break;
          case Tag::Link:
            out += "<a href=\"";
            escape_href(out, e.destination);
            out += "\"";
            if (e.has_title) {
              out += " title=\"";
              escape_html(out, e.title);
              out += "\"";
            }
            out += ">";
            break;
          case Tag::Image:
            out += "<img src=\"";
            escape_href(out, e.destination);
            // The tag stays open inside its alt attribute; the events that follow fill it in.
            out += "\" alt=\"";
            // Copied, because the title is written at the image's end, after e has been
            // overwritten by later events.
            image_titles.push_back(e.title);
            image_has_title.push_back(e.has_title);
            break;
        }
        if (e.tag != Tag::Image) {
          Open o{e.tag};
          if (e.tag == Tag::List) o.flag = e.ordered;
          if (e.tag == Tag::Item) o.flag = e.tight;
          o.level = e.level;
          // Pushed after the start tag is written, so the paragraph case above tests its parent
          // and not itself.
          open.push_back(o);
        }
        break;
      case EventKind::End: {
        if (e.tag == Tag::Image) break;
        const Open o = open.empty() ? Open{e.tag} : open.back();
        // Popped before the switch, so a closing paragraph sees the same parent as its opening did
        // and both agree on whether the tags are shown.
        if (!open.empty()) open.pop_back();
        switch (e.tag) {
          case Tag::Paragraph:
            if (!in_tight_item()) out += "</p>\n";
            break;
          case Tag::Heading:
            out += "</h" + std::to_string(o.level) + ">\n";
            break;
          case Tag::BlockQuote:
            cr(out);
            out += "</blockquote>\n";
            break;
          case Tag::CodeBlock:
            out += "</code></pre>\n";
            break;
          case Tag::HtmlBlock:
            cr(out);
            break;
          case Tag::List:
            cr(out);
            out += o.flag ? "</ol>\n" : "</ul>\n";
            break;
          case Tag::Item:
            out += "</li>\n";
            break;
          case Tag::Emphasis:
            out += "</em>";
            break;
          case Tag::Strong:
            out += "</strong>";
            break;
          case Tag::Strikethrough:
            out += "</del>";
            break;
          case Tag::Link:
            out += "</a>";
            break;
          case Tag::Image:
            break;
        }
        break;
      }
      case EventKind::Text:
        escape_html(out, e.text);
        break;
      case EventKind::Code:
        out += "<code>";
        escape_html(out, e.text);
        out += "</code>";
        break;
      case EventKind::Html:
      case EventKind::InlineHtml:
        // Raw HTML goes out as it stands; escaping would turn its tags into visible text.
        out += e.text;
        break;
      case EventKind::SoftBreak:
        out += "\n";
        break;
      case EventKind::HardBreak:
        out += "<br />\n";
        break;
      case EventKind::Rule:
        cr(out);
        out += "<hr />\n";
        break;
      case EventKind::InlineMath:
        out += "<span class=\"math inline\">";
        escape_html(out, e.text);
        out += "</span>";
        break;
      case EventKind::DisplayMath:
        out += "<span class=\"math display\">";
        escape_html(out, e.text);
        out += "</span>";
        break;
    }
  }
  return out;
}

}  // namespace marvek::content::markdown
