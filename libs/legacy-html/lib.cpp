#include "legacy-html/lib.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/unicode.hpp"
#include "legacy-html/entities.hpp"

namespace marvek::legacy_html {

namespace {

constexpr char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

constexpr bool is_link_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

constexpr bool is_trailing_punctuation(char c) noexcept {
  return std::string_view("!',.:;?").find(c) != std::string_view::npos;
}

// "*", "_" and "~" end a link only where the same marker stands before it: they close the
// Markdown emphasis or strikethrough around it. Elsewhere they are the link's own, as in ".../id_".
constexpr bool is_closing_marker(char c, std::string_view text, std::size_t start) noexcept {
  return (c == '*' || c == '_' || c == '~') && start > 0 && text[start - 1] == c;
}

// The character that ends just before `pos`, if it is UTF-8.
bool alphanumeric_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const unicode::Decoded d = unicode::decode(text, start);
  return d.valid && start + d.size == pos && unicode::is_alphanumeric(d.scalar);
}

// The character that begins at `pos`, if it is UTF-8.
bool alphanumeric_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const unicode::Decoded d = unicode::decode(text, pos);
  return d.valid && unicode::is_alphanumeric(d.scalar);
}

// Whether html[pos..] begins the end tag "</name" (ASCII case ignored), the name ending there.
bool is_end_tag(std::string_view html, std::size_t pos, std::string_view name) {
  if (html.size() - pos < name.size() + 2 || html[pos] != '<' || html[pos + 1] != '/') return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (lower(html[pos + 2 + k]) != name[k]) return false;
  }
  const std::size_t after = pos + 2 + name.size();
  if (after == html.size()) return true;
  const char c = html[after];
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, LineFeeds line_feeds) {
  for (const char c : text) {
    switch (c) {
      case '\n':
        if (line_feeds == LineFeeds::AsBreaks) {
          out += "<br/>";
        } else {
          out.push_back(c);
        }
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, LineFeeds::AsBreaks);
  return out;
}

std::vector<ByteRange> find_links(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"https://", "http://", "mumble://",
                                                                "www."};
  std::string folded(text);
  for (char& c : folded) c = lower(c);
  const std::string_view haystack = folded;

  // The next match of each prefix, searched again only once the scan has passed it, so the
  // whole search stays linear however many candidates are discarded.
  std::array<std::size_t, 4> next{};
  std::array<bool, 4> stale{true, true, true, true};
  std::vector<ByteRange> links;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = std::string_view::npos;
    std::size_t prefix_len = 0;
    for (std::size_t k = 0; k < kPrefixes.size(); ++k) {
      if (stale[k] || (next[k] != std::string_view::npos && next[k] < pos)) {
        next[k] = haystack.find(kPrefixes[k], pos);
        stale[k] = false;
      }
      if (next[k] < best) {
        best = next[k];
        prefix_len = kPrefixes[k].size();
      }
    }
    if (best == std::string_view::npos) break;

    if (alphanumeric_before(text, best)) {
      pos = best + 1;
      continue;
    }
    std::size_t end = best;
    std::size_t open = 0, close = 0;
    // "](" is where a Markdown link's text ends and its destination begins ("[https://x](...)"):
    // the link in the text ends there, and the destination is a link of its own.
    while (end < text.size() && is_link_char(text[end]) &&
           !(text[end] == ']' && end + 1 < text.size() && text[end + 1] == '(')) {
      if (text[end] == '(') ++open;
      if (text[end] == ')') ++close;
      ++end;
    }
    // A letter of another script goes on with the address ("https://bücher.example"): a link
    // cut there would lead elsewhere than the text says, so the text stays unlinked.
    if (alphanumeric_at(text, end)) {
      pos = best + 1;
      continue;
    }
    while (end > best) {
      const char c = text[end - 1];
      if (is_trailing_punctuation(c) || is_closing_marker(c, text, best)) {
        --end;
      } else if (c == ')' && close > open) {
        --close;
        --end;
      } else {
        break;
      }
    }
    if (end - best <= prefix_len) {
      pos = best + 1;
      continue;
    }
    links.push_back({best, end});
    pos = end;
  }
  return links;
}

std::string to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t done = 0;
  for (const ByteRange& link : find_links(text)) {
    append_escaped(out, text.substr(done, link.start - done), LineFeeds::AsBreaks);
    const std::string_view body = text.substr(link.start, link.end - link.start);
    out += "<a href=\"";
    if (body.size() >= 4 && lower(body[0]) == 'w' && lower(body[1]) == 'w' &&
        lower(body[2]) == 'w' && body[3] == '.') {
      out += "https://";
    }
    append_escaped(out, body, LineFeeds::AsBreaks);
    out += "\">";
    append_escaped(out, body, LineFeeds::AsBreaks);
    out += "</a>";
    done = link.end;
  }
  append_escaped(out, text.substr(done), LineFeeds::AsBreaks);
  return out;
}

std::string outgoing_message(std::string_view text, bool html) {
  std::string message;
  if (text.starts_with("```")) message.push_back('\n');
  message += text;
  return html ? to_html(message) : message;
}

std::string replace_all(std::string_view text, std::string_view pattern, char32_t replacement) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, done)) {
    out.append(text.substr(done, at - done));
    unicode::append_utf8(out, replacement);
    done = at + pattern.size();
  }
  out.append(text.substr(done));
  return out;
}

namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The reference at `text[at]` == '&': its length and its text, or nothing when it is none.
std::optional<std::pair<std::size_t, std::string>> reference_at(std::string_view text,
                                                                std::size_t at) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t code = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) break;
      // Saturates above the last scalar, which reads as U+FFFD whatever the digits go on to be.
      code =
          std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v), 0x110000);
    }
    if (i == digits) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    std::string value;
    unicode::append_utf8(value, entities::numeric_reference(code));
    return std::pair{i - at, std::move(value)};
  }
  // The longest name in the table that the text starts with: the legacy names also match
  // without their ';' ("&eacute" as "é"), as parsers read text.
  std::size_t end = i;
  while (end < text.size() && end - i < entities::kLongestName && is_ascii_alnum(text[end])) ++end;
  if (end < text.size() && text[end] == ';') ++end;
  for (std::size_t n = end; n > i; --n) {
    if (const auto* found = entities::find_named(text.substr(i, n - i))) {
      return std::pair{n - at, std::string(found->value)};
    }
  }
  return std::nullopt;
}

// Every character reference decoded in one pass, so an escaped one ("&amp;lt;") is decoded once.
// A no-break space becomes a plain space: the texts made here are edited and searched.
std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    if (at < done) continue;
    auto reference = reference_at(text, at);
    if (!reference) continue;
    out.append(text.substr(done, at - done));
    out += reference->second == "\u00A0" ? std::string(" ") : reference->second;
    done = at + reference->first;
  }
  out.append(text.substr(done));
  return out;
}

// Whether the text is empty or ends in white space or the line-break character.
bool ends_with_break(const std::string& text, char32_t line_break) {
  if (text.empty() || std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos) {
    return true;
  }
  std::string encoded;
  unicode::append_utf8(encoded, line_break);
  return text.ends_with(encoded);
}
}  // namespace

std::string to_plain_text(std::string_view html, char32_t line_break) {
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  std::size_t tag_start = 0;
  static constexpr std::array<std::string_view, 3> kHidden = {"style", "script", "title"};
  // The elements whose end tag a search did not find: no later search can find one either.
  std::array<bool, kHidden.size()> unclosed{};
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      in_tag = true;  // a second '<' drops what the first one collected
      tag_start = i + 1;
    } else if (c == '>' && in_tag) {
      in_tag = false;
      std::string_view tag = html.substr(tag_start, i - tag_start);
      const bool end_tag = tag.starts_with('/');
      while (tag.starts_with('/')) tag.remove_prefix(1);
      std::size_t word_end = 0;
      while (word_end < tag.size()) {
        const unicode::Decoded d = unicode::decode(tag, word_end);
        if (d.valid && unicode::is_white_space(d.scalar)) break;
        word_end += d.size;
      }
      std::string_view word = tag.substr(0, word_end);
      while (word.ends_with('/')) word.remove_suffix(1);
      std::string name(word);
      for (char& ch : name) ch = lower(ch);
      if (name == "br" || name == "p" || name == "div") unicode::append_utf8(out, line_break);
      // List items and table rows start lines, and cells are set apart, so that their words
      // do not run together (voice clients send lists, and bots tables).
      if (!end_tag && (name == "li" || name == "tr")) unicode::append_utf8(out, line_break);
      if (!end_tag && (name == "td" || name == "th") && !ends_with_break(out, line_break)) {
        out.push_back(' ');
      }
      // A style sheet, a script and the page title are never shown as text (rich text from
      // voice clients brings a style sheet in every message): up to their end tag they are
      // dropped. Without an end tag the text stays, as nothing is hidden then.
      const auto hidden = std::find(kHidden.begin(), kHidden.end(), name);
      if (!end_tag && hidden != kHidden.end()) {
        const std::size_t k = static_cast<std::size_t>(hidden - kHidden.begin());
        std::size_t end = i + 1;
        while (!unclosed[k]) {
          end = html.find("</", end);
          if (end == std::string_view::npos) {
            unclosed[k] = true;
          } else if (is_end_tag(html, end, *hidden)) {
            break;
          } else {
            end += 2;
          }
        }
        if (!unclosed[k]) i = end - 1;  // the end tag is read next
      }
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  out = decode_references(out);
  return std::string(unicode::trim_white_space(out));
}

}  // namespace marvek::legacy_html
