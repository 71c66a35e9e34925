/*
 * Normalises link addresses and finds bare ones in running text. link_target strips invisible
 * characters, trims, and then tests length, inner white space and scheme on what is left.
 * find_bare_links looks for "://", works backwards for the scheme and forwards for the end, cuts
 * trailing punctuation, and hands the remaining slice to link_target, so both routes accept the
 * same targets. No state is kept between calls.
 */
#include "content/markup/links.hpp"

#include "base/unicode.hpp"
#include "core/text.hpp"

namespace marvek::content::markup {

namespace {

bool is_dropped(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || c == 0xFFFC;
}

// `b` has to be lower case already, since only `a` is folded.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (x != b[i]) return false;
  }
  return true;
}

// Printable ASCII other than the space: nothing to drop, trim or refuse as white space.
bool is_plain_ascii(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Where an address's bytes stop: white space, controls and the characters that close it.
bool ends_address(char32_t c) {
  if (c < 0x80) {
    return c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '`';
  }
  return unicode::is_white_space(c) || unicode::is_control(c);
}

}  // namespace

std::optional<std::string> link_target(std::string_view text) {
  // Bounds the copy below by the raw size: an 11-byte address padded with spaces to 8,193 bytes is
  // refused, though trimming would make it short.
  if (text.size() > kLinkInputLimit) return std::nullopt;
  if (is_plain_ascii(text)) {
    if (text.size() > kLinkTargetLimit || !core::text::has_link_scheme(text)) return std::nullopt;
    return std::string(text);
  }
  std::string copy;
  copy.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = unicode::decode(text, i);
    // Dropping comes before the white-space test, so a tab inside an address vanishes while an
    // inner space still refuses it.
    if (!is_dropped(d.scalar)) {
      if (d.valid) {
        copy.append(text.substr(i, d.size));
      } else {
        unicode::append_utf8(copy, d.scalar);
      }
    }
    i += d.size;
  }
  const std::string_view trimmed = unicode::trim_white_space(copy);
  if (trimmed.size() > kLinkTargetLimit) return std::nullopt;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto d = unicode::decode(trimmed, i);
    if (unicode::is_white_space(d.scalar)) return std::nullopt;
    i += d.size;
  }
  if (!core::text::has_link_scheme(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::vector<BareLink> find_bare_links(std::string_view text) {
  std::vector<BareLink> links;
  std::size_t resume = 0;
  std::size_t search = 0;
  while ((search = text.find("://", search)) != std::string_view::npos) {
    const std::size_t sep = search;
    search = sep + 3;
    if (sep < resume) continue;
    std::size_t start;
    if (sep >= 5 && equals_ignore_case(text.substr(sep - 5, 5), "https")) {
      start = sep - 5;
    } else if (sep >= 4 && equals_ignore_case(text.substr(sep - 4, 4), "http")) {
      start = sep - 4;
    } else if (sep >= 6 && equals_ignore_case(text.substr(sep - 6, 6), "mumble")) {
      start = sep - 6;
    } else {
      continue;
    }
    if (start > 0) {
      std::size_t p = start - 1;
      while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
      if (unicode::is_alphanumeric(unicode::decode(text, p).scalar)) continue;
    }
    std::size_t end = sep + 3;
    while (end < text.size()) {
      const auto b = static_cast<unsigned char>(text[end]);
      if (b < 0x80) {
        if (ends_address(b)) break;
        ++end;
        continue;
      }
      const auto d = unicode::decode(text, end);
      if (ends_address(d.scalar)) break;
      end += d.size;
    }
    resume = end;
    search = std::max(search, end);
    long parens = 0;
    long brackets = 0;
    for (std::size_t i = start; i < end; ++i) {
      switch (text[i]) {
        case '(':
          ++parens;
          break;
        case ')':
          --parens;
          break;
        case '[':
          ++brackets;
          break;
        case ']':
          --brackets;
          break;
        default:
          break;
      }
    }
    std::size_t cut = end;
    while (cut > start) {
      const char last = text[cut - 1];
      // "*", "_" and "~" close the emphasis or strikethrough around a link, where the same
      // marker opens it; elsewhere they are the link's own, as in ".../id_".
      const bool closing_marker =
          (last == '*' || last == '_' || last == '~') && start > 0 && text[start - 1] == last;
      if (last == '!' || last == '"' || last == '\'' || last == ',' || last == '.' || last == ':' ||
          last == ';' || last == '?' || closing_marker) {
        --cut;
      } else if (last == ')' && parens < 0) {
        --cut;
        ++parens;
      } else if (last == ']' && brackets < 0) {
        --cut;
        ++brackets;
      } else {
        break;
      }
    }
    // The offsets refer to the original text, whereas the url can be shorter once invisible
    // characters are gone.
    if (auto url = link_target(text.substr(start, cut - start))) {
      links.push_back({start, cut, std::move(*url)});
    }
  }
  return links;
}

}  // namespace marvek::content::markup
