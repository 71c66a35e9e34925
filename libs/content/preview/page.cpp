/*
 * Builds a link-preview card by streaming a page through the HTML tokenizer until its head is
 * over. parse_page settles the encoding and feeds the body in small pieces; the tokenizer calls
 * back into PageSink, whose process_tag hands meta tags to read_meta and returns how the following
 * text is to be tokenized. The findings gather in PageFields, where the order of the tags matters,
 * and `done` in the sink stops the feeding. Afterwards parse_page chooses among the collected
 * texts and passes them through card_text, which refuses those that would render as links.
 */
#include "content/preview/page.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "content/markdown/render.hpp"
#include "core/hex.hpp"
#include "link-preview/card/text.hpp"

namespace marvek::content::preview {

namespace {

// Setting bit 0x20 folds upper case onto lower case without letting other ASCII in: "[" becomes
// "{", which is past "z".
bool is_alpha_ascii(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string plain_label(std::string_view text, std::size_t limit) {
  return link_preview::text::clean_text(text, limit);
}

// The value of a meta element's content after "charset=", as the HTML Standard extracts it.
std::optional<std::string> charset_from_content(std::string_view s) {
  std::size_t pos = 0;
  for (;;) {
    // The search is case-sensitive, so the caller lower-cases the content first.
    const std::size_t found = s.find("charset", pos);
    if (found == std::string_view::npos) return std::nullopt;
    pos = found + 7;
    while (pos < s.size() && is_ascii_space(s[pos])) ++pos;
    // A "charset" without "=" does not end the search: "charset; charset=utf-8" still gives
    // "utf-8".
    if (pos >= s.size() || s[pos] != '=') continue;
    ++pos;
    while (pos < s.size() && is_ascii_space(s[pos])) ++pos;
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == '"' || s[pos] == '\'') {
      // A quote that is never closed gives no value at all, rather than the rest of the string.
      const std::size_t close = s.find(s[pos], pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(s.substr(pos + 1, close - pos - 1));
    }
    // An unquoted value runs to white space or ";", so "charset=utf-8; x" gives "utf-8".
    std::size_t end = pos;
    while (end < s.size() && !is_ascii_space(s[end]) && s[end] != ';') ++end;
    return std::string(s.substr(pos, end - pos));
  }
}

// Pages are mostly ASCII: a wide check spares the UTF-8 walk over such a piece.
bool is_ascii(std::string_view s) {
  // Bytes are ORed together and the top bit of each is tested once at the end. The tail loop adds
  // its bytes into the lowest position, which the same mask covers.
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t w[4];
    // Copying with memcpy avoids an unaligned read through a wider pointer.
    std::memcpy(w, s.data() + i, sizeof w);
    any |= w[0] | w[1] | w[2] | w[3];
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080ull) == 0;
}

}  // namespace

// Every link target the renderer accepts holds "://" (or writes its ":" as a reference), and
// only a code block can make rendering fail; neither can be written in plain ASCII without
// these characters, nor without U+FFFC for an embedded tag. Most labels are such text and
// need no rendering.
bool may_hold_link(std::string_view label) {
  for (const char c : label) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == ':' || c == '&' || c == '`' || c == '~') {
      return true;
    }
  }
  return false;
}

namespace {

// Records one image candidate. `image_chosen` says whether this latest candidate filled the slot,
// which decides whether a following og:image:alt belongs to the chosen image. A second or refused
// image clears it, so the alt text of that image is not attached to the first.
void image_step(PageFields& f, std::string_view content) {
  if (!f.image && clean_url(content)) {
    f.image = std::string(content);
    f.image_chosen = true;
  } else {
    f.image_chosen = false;
  }
  f.last_image = std::string(content);
}

}  // namespace

// UTF-16 labels count as readable too: a page whose meta tag could be read as ASCII-compatible
// bytes is not really in UTF-16, so it is read as UTF-8.
bool is_unicode_label(std::string_view label) {
  static constexpr std::array<std::string_view, 17> kLabels = {
      "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",   "utf-8",       "utf8",
      "x-unicode20utf8",   "csunicode",     "iso-10646-ucs-2", "ucs-2",       "unicode",
      "unicodefeff",       "utf-16",        "utf-16le",        "unicodefffe", "utf-16be",
      "utf-16be",          "utf-16le"};
  const std::string_view trimmed = trim_ascii(label);
  for (const auto l : kLabels) {
    if (core::ascii_iequals(trimmed, l)) return true;
  }
  return false;
}

// Tabs and line breaks are removed wherever they stand, while other controls and the bidirectional
// marks refuse the whole address. The size limit applies after the removal. No scheme is required,
// so a relative address passes.
std::optional<std::string> clean_url(std::string_view text) {
  text = trim_ascii(text);
  if (text.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  if (out.empty() || out.size() > kImageUrlLimit) return std::nullopt;
  for (std::size_t i = 0; i < out.size();) {
    if (const auto b = static_cast<unsigned char>(out[i]); b < 0x80) {
      if (b < 0x20 || b == 0x7F) return std::nullopt;
      ++i;
      continue;
    }
    const unicode::Decoded d = unicode::decode(out, i);
    const char32_t c = d.scalar;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFFFE ||
        c == 0xFFFF) {
      return std::nullopt;
    }
    i += d.size;
  }
  return out;
}

// An absent text is treated as an empty one. The label is cleaned and cut first, so the link check
// sees exactly what the card would show.
std::string card_text(markdown::HighlightCell& cell, const std::optional<std::string>& text,
                      std::size_t limit) {
  std::string label = plain_label(text ? std::string_view(*text) : std::string_view(), limit);
  if (!may_hold_link(label)) return label;
  const auto document = markdown::render(cell, label);
  // A label that fails to render is dropped like one holding a link.
  if (!document) return {};
  // A text that reads as a link is dropped, not shortened.
  for (const auto& block : document->blocks) {
    const auto* t = std::get_if<ipc::records::block::Text>(&block);
    if (!t) continue;
    for (const auto& span : t->spans) {
      if (span.link) return {};
    }
  }
  return label;
}

// The views borrow from the token, which has to outlive the call.
void read_meta(PageFields& f, const html::Token& meta) {
  std::vector<html::AttributeView> views;
  for (const auto& a : meta.attributes) views.push_back({a.name, a.value});
  read_meta(f, views);
}

void read_meta(PageFields& f, std::span<const html::AttributeView> attributes) {
  // One pass over the attributes, keeping views: most metas of a page are none of ours, and
  // only a value that fills a slot is copied.
  std::array<std::optional<std::string_view>, kMetaAttributes.size()> slots;
  for (const auto& a : attributes) {
    const auto at = std::ranges::find(kMetaAttributes, a.name);
    if (at == kMetaAttributes.end()) continue;
    auto& slot = slots[static_cast<std::size_t>(at - kMetaAttributes.begin())];
    // The first attribute of a name wins, even when its value is empty.
    if (!slot) slot = cut_at_char_boundary(a.value, kValueLimit);
  }
  // The names are bound by position, so their order has to match kMetaAttributes; reordering
  // either one alone would swap values without a compile error.
  const auto& [name, content, charset, property, http_equiv] = slots;

  // The first charset named settles the status, and later metas cannot change it. A charset
  // attribute takes precedence over http-equiv in the same tag.
  if (f.charset_status == 2) {
    if (charset) {
      f.charset_status = is_unicode_label(*charset) ? 1 : 0;
    } else if (http_equiv && content &&
               core::ascii_iequals(unicode::trim_white_space(*http_equiv), "content-type")) {
      if (const auto found = charset_from_content(core::ascii_lowercase(*content))) {
        f.charset_status = is_unicode_label(*found) ? 1 : 0;
      }
    }
  }

  // This test has to follow the charset step, because `<meta charset=...>` usually carries no
  // content.
  if (!content) return;
  if (!property && !name) return;
  // With both attributes present, property decides the key and name is ignored.
  std::string_view key = property ? *property : *name;
  // An ASCII letter at both ends leaves nothing to trim: the Unicode walk is for the rest.
  if (key.empty() || !is_alpha_ascii(key.front()) || !is_alpha_ascii(key.back())) {
    key = unicode::trim_white_space(key);
  }
  // Every key below is "description" or begins with "og:".
  if (key.size() != 11 && !(key.size() > 3 && core::ascii_iequals(key.substr(0, 3), "og:"))) {
    return;
  }
  const auto is = [key](std::string_view k) { return core::ascii_iequals(key, k); };
  if (is("og:title")) {
    // A title that cleans to nothing leaves the slot open, so a blank og:title followed by "B"
    // gives "B". The raw value is stored, and card_text cleans it again later.
    if (!f.og_title && !plain_label(*content, kTitleLimit).empty())
      f.og_title = std::string(*content);
  } else if (is("og:description")) {
    if (!f.og_description && !plain_label(*content, kDescriptionLimit).empty()) {
      f.og_description = std::string(*content);
    }
  } else if (is("description")) {
    // Only a name attribute can supply the plain description; property=description is passed over.
    if (!property && !f.description && !plain_label(*content, kDescriptionLimit).empty()) {
      f.description = std::string(*content);
    }
  } else if (is("og:image")) {
    image_step(f, *content);
  } else if (is("og:image:url")) {
    // Repeating the last image address would otherwise clear `image_chosen` and lose the alt text
    // that follows.
    if (!(f.last_image && *f.last_image == *content)) image_step(f, *content);
  } else if (is("og:image:alt")) {
    if (f.image_chosen && !f.image_alt) f.image_alt = std::string(*content);
  }
}

bool PageSink::keeps_attribute(std::string_view n) const {
  return std::ranges::find(kMetaAttributes, n) != kMetaAttributes.end();
}

html::Switch PageSink::process_tag(const html::TagView& t) {
  using html::Switch;
  using html::TokenKind;
  if (done) return Switch::Continue;
  // Tags, comments and doctypes share this counter. The 4,096th is still handled; the next one
  // ends the reading.
  if (++tokens > kTokenLimit) {
    done = true;
    return Switch::Continue;
  }
  const std::string_view n = t.name;
  if (t.kind == TokenKind::StartTag) {
    if (n == "meta") {
      // Metas inside a template are counted as well, though they are not read.
      if (++metas > kMetaLimit) {
        done = true;
      } else if (template_depth == 0) {
        read_meta(fields, t.attributes);
      }
    } else if (n == "body") {
      done = true;
    } else if (n == "plaintext") {
      done = true;
      return Switch::PlainText;
    } else if (n == "title") {
      // The first title outside a template is collected. An empty one still fills title_tag when
      // it closes, so later titles are ignored.
      if (template_depth == 0 && !fields.title_tag && !title_text) {
        title_text.emplace();
        title_full = false;
      }
      // The switch is returned for a skipped title too, or markup in its text would be tokenized
      // as tags.
      return Switch::RcData;
    } else if (n == "textarea") {
      return Switch::RcData;
    } else if (n == "style" || n == "xmp" || n == "iframe" || n == "noembed" || n == "noframes" ||
               n == "noscript") {
      return Switch::RawText;
    } else if (n == "script") {
      return Switch::ScriptData;
    } else if (n == "template") {
      ++template_depth;
    }
  } else if (n == "title") {
    if (title_text && !fields.title_tag) fields.title_tag = std::move(*title_text);
    // Clearing the buffer stops text after the end tag from being added to the title.
    title_text.reset();
  } else if (n == "template") {
    // A stray end tag must not wrap the unsigned depth, which would hide the rest of the head.
    if (template_depth > 0) --template_depth;
  } else if (n == "head") {
    done = true;
  }
  return Switch::Continue;
}

// Tags come as views (`process_tag`); the rest is counted here and the title's text kept.
html::Switch PageSink::process_token(const html::Token& t) {
  using html::Switch;
  using html::TokenKind;
  if (done) return Switch::Continue;
  switch (t.kind) {
    case TokenKind::StartTag:
    case TokenKind::EndTag: {
      // Tags arriving as tokens take the same route as views, so counting and handling stay in one
      // place.
      std::vector<html::AttributeView> views;
      for (const auto& a : t.attributes) views.push_back({a.name, a.value});
      return process_tag({t.kind, t.name, views, t.self_closing});
    }
    case TokenKind::Doctype:
    case TokenKind::Comment:
      if (++tokens > kTokenLimit) done = true;
      break;
    case TokenKind::Character:
      // Text outside a title is neither kept nor counted.
      if (title_text && !title_full) {
        const std::string_view kept =
            cut_at_char_boundary(t.data, kValueLimit - title_text->size());
        title_text->append(kept);
        // A cut at a character boundary can leave a few bytes free. Without this flag a later
        // short piece could slip into them and join text that was not adjacent.
        title_full = kept.size() < t.data.size();
      }
      break;
    default:
      break;
  }
  return Switch::Continue;
}

Result<PagePreview, std::uint8_t> parse_page(markdown::HighlightCell& cell, ByteView body,
                                             PreviewCharset charset) {
  if (body.size() > kPageBodyLimit) return fail(kBodyTooLarge);
  std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  // A UTF-8 byte order mark overrides the declared charset, including Other, and since the charset
  // is then no longer Absent, a meta charset cannot refuse the page.
  if (bytes.size() >= 3 && bytes.starts_with("\xef\xbb\xbf")) {
    bytes.remove_prefix(3);
    charset = PreviewCharset::Utf8;
  } else if (bytes.size() >= 2 &&
             (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff"))) {
    return fail(kUnsupportedCharset);
  } else if (charset == PreviewCharset::Other) {
    return fail(kUnsupportedCharset);
  }

  // The body is made UTF-8 a piece at a time, so a long body after a short head costs nothing.
  PageSink sink;
  html::Tokenizer tokenizer(sink);
  std::string repaired;
  bool first = true;
  std::size_t pos = 0;
  while (pos < bytes.size() && !sink.done) {
    // Cutting at a character boundary keeps a multi-byte character from being split between two
    // feeds and taken for broken input.
    std::string_view piece = cut_at_char_boundary(bytes.substr(pos), kPagePiece);
    if (piece.empty() || !(is_ascii(piece) || is_valid_utf8(piece))) {
      // Up to a piece of text with every broken sequence made U+FFFD.
      repaired.clear();
      std::size_t at = pos;
      // Room for four bytes, the longest UTF-8 sequence, is needed before each step, so the
      // repaired piece stays within 4,096 bytes even where a replacement is longer than what it
      // replaces.
      while (at < bytes.size() && repaired.size() + 4 <= kPagePiece) {
        const unicode::Decoded d = unicode::decode(bytes, at);
        if (d.valid) {
          repaired.append(bytes.substr(at, d.size));
        } else {
          unicode::append_utf8(repaired, unicode::kReplacement);
        }
        at += d.size;
      }
      pos = at;
      // The piece now views `repaired`, which is not touched again until the tokenizer has been
      // fed.
      piece = repaired;
    } else {
      pos += piece.size();
    }
    // The tokenizer's own start: one leading U+FEFF is not part of the page.
    if (first && piece.starts_with("\xef\xbb\xbf")) piece.remove_prefix(3);
    first = false;
    tokenizer.feed(piece);
  }
  if (!sink.done) tokenizer.finish();

  PageFields& f = sink.fields;
  // Falls back from og:title to the closed title element, and then to a title still open when
  // reading stopped.
  std::optional<std::string> title = f.og_title    ? f.og_title
                                     : f.title_tag ? f.title_tag
                                                   : sink.title_text;
  const std::optional<std::string>& description =
      f.og_description ? f.og_description : f.description;
  // A meta charset matters only when none was declared with the page; a declared UTF-8 outranks
  // it. The check comes after the reading because the tag may stand anywhere in the head.
  if (charset == PreviewCharset::Absent && f.charset_status == 0) return fail(kUnsupportedCharset);

  PagePreview out;
  out.title = card_text(cell, title, kTitleLimit);
  out.description = card_text(cell, description, kDescriptionLimit);
  // The stored address is the raw attribute value, so it is cleaned here once more for the result.
  if (f.image) out.image = clean_url(*f.image);
  // The alt text is not considered here, since it has no use without an image.
  if (out.title.empty() && !out.image && out.description.empty()) return fail(kNothingToShow);
  if (out.image) out.image_alt = card_text(cell, f.image_alt, kTitleLimit);
  return out;
}

}  // namespace marvek::content::preview
