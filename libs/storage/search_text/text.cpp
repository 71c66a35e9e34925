/*
 * Turns a message body into the text that a search is compared with. Both search forms first drop
 * inline images through `visible_text`; the markup form then reduces the rest to plain text, and
 * lower-casing comes last. `stored_search_text` picks between the two forms. The functions share
 * no state.
 */
#include "storage/search_text/text.hpp"

#include "base/unicode.hpp"
#include "ipc/records/history.hpp"
#include "legacy-html/lib.hpp"

namespace marvek::storage::search_text {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";

// Changes ASCII letters only, which is enough for tag names, attribute names and URL schemes.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// `prefix` must be in lower case already, and `at` must not pass the end of `text`, or the
// unsigned subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the `img` tag that starts at `at` ("<img") ends (one past its '>', or the text's end when
// it is never closed), and whether its `src` is a `data:` URL.
struct Tag {
  std::size_t end = 0;
  bool data_source = false;
};

// Reads attribute by attribute instead of looking for the next '>', because a quoted value may
// contain one, as in alt='x > y'.
Tag read_img_tag(std::string_view text, std::size_t at) {
  Tag tag;
  std::size_t i = at + 4;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && (is_html_space(text[i]) || text[i] == '/')) ++i;
    if (i >= n) break;
    if (text[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t name_start = i;
    // A stray '=' gives an empty name; it is consumed below, so the loop still moves on.
    while (i < n && !is_html_space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') {
      ++i;
    }
    const std::string_view name = text.substr(name_start, i - name_start);
    while (i < n && is_html_space(text[i])) ++i;
    // An attribute without a value. The character reached here is left for the next round.
    if (i >= n || text[i] != '=') continue;
    ++i;
    while (i < n && is_html_space(text[i])) ++i;
    std::size_t value_start = i, value_end = i;
    if (i < n && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i];
      value_start = ++i;
      while (i < n && text[i] != quote) ++i;
      value_end = i;
      if (i < n) ++i;
    } else {
      while (i < n && !is_html_space(text[i]) && text[i] != '>') ++i;
      // An unquoted value keeps its slashes, so a URL stays in one piece.
      value_end = i;
    }
    // The length check keeps `srcset` from passing as `src`.
    if (name.size() == 3 && starts_with_nocase(name, 0, "src")) {
      std::size_t v = value_start;
      while (v < value_end && is_html_space(text[v])) ++v;
      // Cutting the text at `value_end` keeps the comparison from running on into what follows the
      // value.
      tag.data_source = starts_with_nocase(text.substr(0, value_end), v, "data:");
    }
  }
  tag.end = n;
  return tag;
}

// `copied` is where the text not yet written starts. A kept tag moves only `at`, so it is written
// later along with the text around it.
std::string without_data_images(std::string_view text) {
  std::string out;
  std::size_t copied = 0, at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    // The name must end right after "img", so "<imgx" is passed over, as is "<img" at the very end
    // of the text.
    if (!starts_with_nocase(text, at + 1, "img") || at + 4 >= text.size() ||
        !(is_html_space(text[at + 4]) || text[at + 4] == '/' || text[at + 4] == '>')) {
      ++at;
      continue;
    }
    const Tag tag = read_img_tag(text, at);
    if (tag.data_source) {
      out.append(text.substr(copied, at - copied));
      copied = tag.end;
    }
    at = tag.end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string visible_text(std::string_view body) {
  std::string kept;
  if (body.find(kObjectReplacement) == std::string_view::npos) {
    kept = body;
  } else {
    std::size_t piece = 0, start = 0;
    for (;;) {
      const std::size_t mark = body.find(kObjectReplacement, start);
      const std::string_view text = body.substr(
          start, mark == std::string_view::npos ? std::string_view::npos : mark - start);
      // Pieces count from 0 and each mark starts the next, so odd ones lie inside a pair. The line
      // feed is added even beside an empty piece: a body that is just one pasted image gives "\n".
      if (piece % 2 == 0) {
        if (piece > 0) kept += '\n';
        kept += text;
      }
      if (mark == std::string_view::npos) break;
      start = mark + kObjectReplacement.size();
      ++piece;
    }
  }
  if (kept.find('<') == std::string::npos) return kept;
  return without_data_images(kept);
}

std::string lower(std::string_view text) { return unicode::to_lower_text(text); }

std::string search_text(std::string_view body) { return lower(visible_text(body)); }

std::string markup_search_text(std::string_view body) {
  // Lower-casing after the conversion also covers letters that were written as entities.
  return lower(legacy_html::to_plain_text(visible_text(body), U'\n'));
}

std::string stored_search_text(std::string_view body, std::optional<std::uint8_t> format,
                               bool has_seq) {
  // A recorded format decides alone; `has_seq` counts only when there is none.
  const bool markup = format ? *format == ipc::records::kMarkupBody : !has_seq;
  return markup ? markup_search_text(body) : search_text(body);
}

}  // namespace marvek::storage::search_text
