// Small scanners shared by the block and inline passes: character references, escapes, link
// labels, destinations and titles, HTML tags, and the inline text's map back to the source.

#include <algorithm>
#include <array>
#include <string_view>

#include "base/unicode.hpp"
#include "content/markdown/detail.hpp"

namespace marvek::content::markdown::detail {

namespace {

// `name` leaves out the '&' and ';', and match_entity appends `value` unchanged.
struct Entity {
  std::string_view name;
  std::string_view value;
};

// Must stay sorted by name in byte order: match_entity searches it by halves and would miss an
// entry out of place.
constexpr Entity kEntities[] = {
#include "content/markdown/entity_table.inc"
};

// U+FFFD, which append_text writes for each NUL byte.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

}  // namespace

// Copies the runs between NUL bytes whole, so each NUL grows from one byte to three.
void append_text(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    out.append(text.substr(from, i - from));
    out.append(kReplacementUtf8);
    from = i + 1;
  }
  out.append(text.substr(from));
}

// Returns the bytes consumed, counting '&' and ';', or 0 with `out` untouched. "&#65;" appends "A"
// and returns 5. The semicolon is required.
std::size_t match_entity(std::string_view text, std::size_t pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '&') return 0;
  std::size_t i = pos + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    std::uint32_t value = 0;
    // The cap keeps `value` well inside 32 bits. One digit too many leaves `i` on a digit instead
    // of ';', so the whole reference fails.
    const std::size_t max_digits = hex ? 6 : 7;
    while (i < text.size() && i - digits_start < max_digits) {
      const char c = text[i];
      int d;
      if (is_ascii_digit(c)) {
        d = c - '0';
      } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = (c | 0x20) - 'a' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      ++i;
    }
    if (i == digits_start || i >= text.size() || text[i] != ';') return 0;
    // Zero, surrogates and values past U+10FFFF still count as a match: "&#0;" appends U+FFFD and
    // returns 4.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      value = unicode::kReplacement;
    }
    unicode::append_utf8(out, static_cast<char32_t>(value));
    return i + 1 - pos;
  }
  const std::size_t name_start = i;
  while (i < text.size() && i - name_start < 32 && is_ascii_alnum(text[i])) ++i;
  if (i == name_start || i >= text.size() || text[i] != ';') return 0;
  const std::string_view name = text.substr(name_start, i - name_start);
  const auto* found =
      std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                       [](const Entity& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not below the wanted one, so equality still has to be
  // checked. Case matters.
  if (found == std::end(kEntities) || found->name != name) return 0;
  out.append(found->value);
  return i + 1 - pos;
}

// `from` marks the start of plain text not yet copied; each escape or reference flushes that run
// first. `a\*&#65;` becomes `a*A`.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() &&
        is_ascii_punctuation(static_cast<unsigned char>(text[i + 1]))) {
      append_text(out, text.substr(from, i - from));
      out.push_back(text[i + 1]);
      i += 2;
      from = i;
    } else if (c == '&') {
      std::string resolved;
      const std::size_t n = match_entity(text, i, resolved);
      if (n == 0) {
        // A '&' that starts no reference stays in the pending run, since `from` does not move.
        ++i;
        continue;
      }
      append_text(out, text.substr(from, i - from));
      // The result is not scanned again, so "&#38;#65;" gives the text "&#65;" and not "A".
      out.append(resolved);
      i += n;
      from = i;
    } else {
      ++i;
    }
  }
  append_text(out, text.substr(from));
  return out;
}

// Builds a key for comparing labels: outer white space goes, inner runs become one space, and case
// is folded. Backslash escapes stay as written.
std::string normalize_label(std::string_view label) {
  std::string collapsed;
  collapsed.reserve(label.size());
  bool pending_space = false;
  for (const char c : label) {
    if (is_ascii_whitespace(c)) {
      // The space is only owed until another character arrives, so trailing white space is never
      // written.
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed.push_back(' ');
    pending_space = false;
    collapsed.push_back(c);
  }
  return unicode::fold_case(collapsed);
}

// Returns the label's length with both brackets, so "[a]" gives 3. A blank label, an unescaped '['
// inside or a missing ']' fails.
std::optional<std::size_t> scan_link_label(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  std::size_t i = pos + 1;
  bool blank = true;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ']') break;
    if (c == '[') return std::nullopt;
    if (c == '\\' && i + 1 < text.size() &&
        is_ascii_punctuation(static_cast<unsigned char>(text[i + 1]))) {
      blank = false;
      // Stepping over both bytes keeps `\]` from closing the label and `\[` from failing it.
      i += 2;
    } else {
      if (!is_ascii_whitespace(c)) blank = false;
      ++i;
    }
    // Counts the bytes between the brackets so far; an escape counts as two.
    if (i - pos - 1 > kLabelLimit) return std::nullopt;
  }
  if (i >= text.size() || blank) return std::nullopt;
  return i + 1 - pos;
}

// On success the first member is the offset in `text` just past the destination, not a length.
// With `resolve` false the string stays empty, which spares the unescaping when only the extent
// matters.
std::optional<Scanned> scan_link_destination(std::string_view text, std::size_t pos, bool resolve) {
  if (pos < text.size() && text[pos] == '<') {
    std::size_t i = pos + 1;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '>') {
        // Blanks just inside the brackets belong to no address; the reference drops them too.
        std::string_view inner = text.substr(pos + 1, i - pos - 1);
        while (!inner.empty() && is_ascii_whitespace(inner.front())) inner.remove_prefix(1);
        while (!inner.empty() && is_ascii_whitespace(inner.back())) inner.remove_suffix(1);
        // "<>" succeeds with an empty address, while the bare form below needs at least one byte.
        return Scanned{i + 1, resolve ? unescape(inner) : std::string()};
      }
      if (c == '<' || is_line_end(c)) return std::nullopt;
      if (c == '\\' && i + 1 < text.size() &&
          is_ascii_punctuation(static_cast<unsigned char>(text[i + 1]))) {
        i += 2;
      } else {
        ++i;
      }
    }
    return std::nullopt;
  }
  std::size_t i = pos;
  std::size_t depth = 0;
  while (i < text.size()) {
    // Unsigned, so bytes of non-ASCII characters do not turn negative and pass for controls in the
    // test below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' && i + 1 < text.size() &&
        is_ascii_punctuation(static_cast<unsigned char>(text[i + 1]))) {
      i += 2;
      continue;
    }
    if (c <= 0x20 || c == 0x7F) break;
    if (c == '(') {
      ++depth;
      // Deep parentheses in a destination are refused early, as a nesting limit.
      if (depth > 32) return std::nullopt;
    } else if (c == ')') {
      // An unmatched ')' belongs to the surrounding link and ends the scan before it: `a(b)c)`
      // stops at offset 5.
      if (depth == 0) break;
      --depth;
    }
    ++i;
  }
  if (depth != 0 || i == pos) return std::nullopt;
  return Scanned{i, resolve ? unescape(text.substr(pos, i - pos)) : std::string()};
}

// Returns the offset past the closing delimiter. Line ends are not checked, so a title may span
// lines.
std::optional<Scanned> scan_link_title(std::string_view text, std::size_t pos, bool resolve) {
  if (pos >= text.size()) return std::nullopt;
  char close;
  switch (text[pos]) {
    case '"':
      close = '"';
      break;
    case '\'':
      close = '\'';
      break;
    case '(':
      close = ')';
      break;
    default:
      return std::nullopt;
  }
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == close) {
      return Scanned{i + 1, resolve ? unescape(text.substr(pos + 1, i - pos - 1)) : std::string()};
    }
    // A title in parentheses cannot hold a bare '('; it must be escaped.
    if (close == ')' && c == '(') return std::nullopt;
    if (c == '\\' && i + 1 < text.size() &&
        is_ascii_punctuation(static_cast<unsigned char>(text[i + 1]))) {
      i += 2;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

namespace {

std::size_t skip_whitespace(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ascii_whitespace(text[i])) ++i;
  return i;
}

}  // namespace

// Returns the length of an open or closing tag, or 0: "<br/>" gives 5. A letter must follow '<' or
// '</', so comments and declarations give 0. A closing tag takes no attributes.
std::size_t scan_html_tag(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '<') return 0;
  std::size_t i = pos + 1;
  const bool closing = text[i] == '/';
  if (closing) ++i;
  if (i >= text.size() || !is_ascii_alpha(text[i])) return 0;
  while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '-')) ++i;
  if (closing) {
    i = skip_whitespace(text, i);
    return i < text.size() && text[i] == '>' ? i + 1 - pos : 0;
  }
  for (;;) {
    // Lets the check below tell whether white space was skipped; `<a b="c"d>` fails there at `d`.
    const std::size_t before = i;
    i = skip_whitespace(text, i);
    if (i >= text.size()) return 0;
    if (text[i] == '>') return i + 1 - pos;
    if (text[i] == '/') return i + 1 < text.size() && text[i + 1] == '>' ? i + 2 - pos : 0;
    // An attribute needs white space before it.
    if (i == before) return 0;
    const char first = text[i];
    if (!(is_ascii_alpha(first) || first == '_' || first == ':')) return 0;
    while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '_' || text[i] == '.' ||
                               text[i] == ':' || text[i] == '-')) {
      ++i;
    }
    const std::size_t after_name = i;
    std::size_t j = skip_whitespace(text, i);
    if (j < text.size() && text[j] == '=') {
      j = skip_whitespace(text, j + 1);
      if (j >= text.size()) return 0;
      const char q = text[j];
      if (q == '"' || q == '\'') {
        // A quoted value ends at the next same quote, with no escapes, and may contain '>'.
        const std::size_t end = text.find(q, j + 1);
        if (end == std::string_view::npos) return 0;
        i = end + 1;
      } else {
        const std::size_t value_start = j;
        while (j < text.size()) {
          const char c = text[j];
          if (is_ascii_whitespace(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' ||
              c == '`') {
            break;
          }
          ++j;
        }
        if (j == value_start) return 0;
        i = j;
      }
    } else {
      // Goes back to before the white space that `j` skipped. Otherwise the next pass would see
      // none and refuse `<a b c>`.
      i = after_name;
    }
  }
}

// Finds the last piece starting at or before `buffer_pos`, which needs pieces sorted by
// buffer_start. With a piece at buffer 5, source 20 and both lengths 3, position 6 gives 21.
// Positions past a piece give its source end.
std::size_t InlineText::source_start(std::size_t buffer_pos) const {
  if (pieces.empty()) return 0;
  auto it =
      std::upper_bound(pieces.begin(), pieces.end(), buffer_pos,
                       [](std::size_t p, const Piece& piece) { return p < piece.buffer_start; });
  if (it != pieces.begin()) --it;
  const std::size_t into =
      std::min(buffer_pos - std::min(buffer_pos, it->buffer_start), it->length);
  if (into >= it->length) return it->source_start + it->source_length;
  return it->source_start + into;
}

// Looks up the last byte covered, not the end itself, so an end on the border of two pieces stays
// with the earlier one.
std::size_t InlineText::source_end(std::size_t buffer_end) const {
  if (buffer_end == 0 || pieces.empty()) return source_start(0);
  const std::size_t last = buffer_end - 1;
  auto it =
      std::upper_bound(pieces.begin(), pieces.end(), last,
                       [](std::size_t p, const Piece& piece) { return p < piece.buffer_start; });
  if (it != pieces.begin()) --it;
  const std::size_t into = last - std::min(last, it->buffer_start);
  // Unequal lengths have no byte-by-byte mapping, so an end anywhere in such a piece takes in its
  // whole source.
  if (it->length != it->source_length) return it->source_start + it->source_length;
  return it->source_start + std::min(into + 1, it->length);
}

}  // namespace marvek::content::markdown::detail
