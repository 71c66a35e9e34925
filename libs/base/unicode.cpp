/*
 * Decodes UTF-8 by hand and answers questions about the text, mostly through ICU: character
 * properties, case mapping, bidirectional controls and levels, grapheme and word boundaries,
 * domain names and root collation. Loops that walk a text step through decode(), which consumes at
 * least one byte even when the input is ill-formed, so they come to an end. Offsets taken and
 * returned are byte offsets, also where ICU works on UTF-16 inside. Break iterators are kept per
 * thread and pointed at each new text, while the IDNA object is shared by all threads. Where ICU
 * fails, functions give a simpler answer or an empty one instead of throwing.
 */
#include "base/unicode.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace marvek::unicode {

// `pos` must lie inside the text, since the first byte is read unchecked. For ill-formed input the
// size covers the bytes that did begin a sequence, so the byte that broke it is decoded afresh: E2
// 82 41 gives an invalid result of size 2, then 'A'.
Decoded decode(std::string_view text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const std::uint8_t b = p[0];
  if (b < 0x80) return {b, 1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t value;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall to the last branch with stray
  // continuation bytes and F5 upwards.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    value = b & 0x0F;
    // After E0 a second byte below A0 would encode a value that fits two bytes; after ED one above
    // 9F would encode a surrogate.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    value = b & 0x07;
    // After F0 a second byte below 90 would encode a value that fits three bytes; after F4 one
    // above 8F would pass U+10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // The text ends inside the sequence: the bytes that are there count as one ill-formed piece.
    if (i >= left) return {kReplacement, static_cast<std::uint8_t>(i), false};
    const std::uint8_t c = p[i];
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
    if (!ok) return {kReplacement, static_cast<std::uint8_t>(i), false};
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (c & 0x3F);
  }
  return {value, static_cast<std::uint8_t>(need + 1), true};
}

// Expects a Unicode scalar value and writes it unchecked. U+00E9 takes the two-byte branch: 0xC0 |
// 3 is C3 and 0x80 | 0x29 is A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Copies well-formed stretches whole and writes U+FFFD for each ill-formed piece. For 'a', 80, 'b'
// the bad byte flushes "a" and sets `copied` to 2, and the last append adds "b". One bad byte
// becomes three, so the result can outgrow the reserved size.
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;  // bytes before this are in `out`
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(bytes, i);
    if (!d.valid) {
      out.append(bytes.substr(copied, i - copied));
      out.append("\xEF\xBF\xBD");
      copied = i + d.size;
    }
    i += d.size;
  }
  out.append(bytes.substr(copied));
  return out;
}

bool is_white_space(char32_t c) noexcept {
  // 09 to 0D are tab, line feed, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) noexcept {
  // Setting bit 0x20 maps capitals onto small letters without letting neighbours in: '@' becomes
  // 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_alphanumeric(char32_t c) noexcept {
  if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  // Numbers that are not alphabetic still count, such as superscript two, U+00B2.
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// The full mapping of a character beyond ASCII, or the character itself where it has none.
void append_mapped(std::string& out, char32_t c, UProperty changes, CaseMapping map) {
  // Most characters have no mapping; the full mapping is only looked up for the rest.
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), changes)) {
    append_utf8(out, c);
    return;
  }
  // Room for a surrogate pair, the most one character takes.
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  // The longest full case mapping of one character is three UTF-16 units.
  UChar mapped[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the mapping must not follow the user's language.
  const int32_t n = map(mapped, 8, source, source_length, "", &status);
  // ICU returns the length it needed, which may exceed the buffer. In any such case the character
  // is kept as it was instead of being lost.
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 scalar;
    U16_NEXT(mapped, i, n, scalar);
    append_utf8(out, static_cast<char32_t>(scalar));
  }
}

}  // namespace

// Maps one character without seeing its neighbours, so rules that depend on context do not apply.
// The result may be several characters: U+0130 becomes 'i' followed by U+0307.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
    return;
  }
  append_mapped(out, c, UCHAR_CHANGES_WHEN_LOWERCASED, u_strToLower);
}

// May write more than one character: U+00DF becomes "SS".
void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
    return;
  }
  append_mapped(out, c, UCHAR_CHANGES_WHEN_UPPERCASED, u_strToUpper);
}

// Goes by general category, so symbols such as '$' and '+' are not punctuation.
bool is_punctuation(char32_t c) noexcept {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Makes a key for caseless comparison, not text to show: U+00DF becomes "ss", and so matches a
// folded "SS". An ill-formed piece goes in as the replacement character, so different bad bytes
// can give equal keys.
std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    // Advances before the branches below, which leave the loop body early.
    i += d.size;
    if (d.scalar < 0x80) {
      const char32_t c = d.scalar;
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
      continue;
    }
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(d.scalar));
    // The longest full folding of one character is three UTF-16 units.
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    // The default option folds 'I' to a dotted 'i', without the special Turkic pairs.
    const int32_t n = u_strFoldCase(folded, 8, source, source_length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || n > 8) {
      append_utf8(out, d.scalar);
      continue;
    }
    for (int32_t k = 0; k < n;) {
      UChar32 scalar;
      U16_NEXT(folded, k, n, scalar);
      append_utf8(out, static_cast<char32_t>(scalar));
    }
  }
  return out;
}

// Lowers each character by itself, so a capital sigma at the end of a word gets the ordinary small
// form; to_lower_text() takes the context into account.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b));
      ++i;
      continue;
    }
    const Decoded d = decode(text, i);
    append_lower(out, d.scalar);
    i += d.size;
  }
  return out;
}

std::string_view trim_start_white_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode(text, i);
    // Ill-formed bytes are content, not space, so trimming stops there. The result is a view into
    // the caller's bytes.
    if (!d.valid || !is_white_space(d.scalar)) break;
    i += d.size;
  }
  return text.substr(i);
}

// Appends the closing controls that the text lacks, so that its open embeddings and isolates do
// not reach into whatever is put after it. A text that opens U+2067 and then U+202E leaves "ie" in
// `open` and gets U+202C, then U+2069.
std::string closed_bidi(std::string_view text) {
  // 'e' an open embedding or override, 'i' an open isolate, innermost last.
  std::string open;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    pos += d.size;
    const char32_t c = d.scalar;
    // U+202A to U+202E are the embeddings and overrides, except U+202C in their midst, which
    // closes one.
    if (c >= 0x202A && c <= 0x202E && c != 0x202C) {
      open.push_back('e');
    } else if (c == 0x202C) {
      // A PDF closes an embedding only inside the innermost isolate.
      if (!open.empty() && open.back() == 'e') open.pop_back();
    } else if (c >= 0x2066 && c <= 0x2068) {
      open.push_back('i');
    } else if (c == 0x2069) {
      // A PDI closes the innermost isolate and every embedding opened inside it.
      if (const std::size_t at = open.rfind('i'); at != std::string::npos) open.resize(at);
    }
  }
  std::string out(text);
  // Innermost first: an isolate closed too early would already end the embeddings inside it.
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    append_utf8(out, *it == 'e' ? 0x202C : 0x2069);
  return out;
}

// A cheap scan that spares callers the full algorithm. True only means that something could run
// right to left; the actual direction is not worked out.
bool may_run_leftwards(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    i += d.size;
    const char32_t c = d.scalar;
    // The Hebrew block starts at U+0590; below it no character runs right to left, so Latin, Greek
    // and Cyrillic skip the lookup.
    if (c < 0x0590) continue;
    // The single values are the right-to-left mark, embedding, override and isolate, which turn
    // text without any right-to-left letter.
    if (in_right_to_left_block(c) || c == 0x200F || c == 0x202B || c == 0x202E || c == 0x2067)
      return true;
  }
  return false;
}

std::string isolated_bidi(std::string_view text) {
  // Closing comes first: an isolate left open inside the text would otherwise take the final
  // U+2069 for itself, and the outer one would stay open.
  std::string closed = closed_bidi(text);
  if (!may_run_leftwards(closed)) return closed;
  std::string out;
  // Each of the two controls takes three bytes.
  out.reserve(closed.size() + 6);
  // U+2068 lets the content's first strong character decide the direction inside, whatever
  // surrounds it.
  append_utf8(out, 0x2068);
  out += closed;
  append_utf8(out, 0x2069);
  return out;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  text = trim_start_white_space(text);
  // Walk forward and remember where the last non-space character ended: UTF-8 is easier to read
  // forward than backward.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    i += d.size;
    // For "a b " this sets `end` to 1 and then 3; the trailing space leaves it there. Ill-formed
    // bytes count as content and are kept.
    if (!d.valid || !is_white_space(d.scalar)) end = i;
  }
  return text.substr(0, end);
}

std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    // Characters beyond U+FFFF take a surrogate pair: the four bytes of U+1F600 count as two
    // units.
    n += d.scalar > 0xFFFF ? 2 : 1;
    i += d.size;
  }
  return n;
}

// ---- Text segmentation ------------------------------------------------------------------------

namespace {

// One break iterator of each kind per thread, opened once: opening one loads its rules.
class Breaker {
 public:
  explicit Breaker(UBreakIteratorType type) {
    UErrorCode e = U_ZERO_ERROR;
    // Opened without a text, which over() supplies, and with the root locale, so boundaries do not
    // follow the user's language.
    it_ = ubrk_open(type, "", nullptr, 0, &e);
    // The failure is remembered as null: over() then returns null on each call, and callers use
    // their fallback.
    if (U_FAILURE(e)) it_ = nullptr;
  }
  ~Breaker() {
    if (it_ != nullptr) ubrk_close(it_);
  }
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  // The iterator over `text` (native indices are byte offsets), or null when ICU failed.
  UBreakIterator* over(std::string_view text) {
    if (it_ == nullptr) return nullptr;
    UErrorCode e = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<std::int64_t>(text.size()), &e);
    if (U_SUCCESS(e)) ubrk_setUText(it_, &ut, &e);  // keeps a shallow clone of `ut`
    // Closes only the local UText. The iterator's clone still refers to the caller's bytes, so
    // these must stay in place while it is used.
    utext_close(&ut);
    return U_SUCCESS(e) ? it_ : nullptr;
  }

 private:
  UBreakIterator* it_ = nullptr;
};

// The iterator belongs to the thread and is borrowed: the next call points it at another text, so
// finish with one text before asking for the next.
UBreakIterator* graphemes(std::string_view text) {
  thread_local Breaker breaker(UBRK_CHARACTER);
  return breaker.over(text);
}

UBreakIterator* words(std::string_view text) {
  // Kept apart from the grapheme iterator, so a word pass and a grapheme pass can overlap on one
  // thread.
  thread_local Breaker breaker(UBRK_WORD);
  return breaker.over(text);
}

// Without ICU, code points stand in for graphemes.
std::size_t next_scalar(std::string_view text, std::size_t offset) {
  return offset >= text.size() ? text.size() : offset + decode(text, offset).size;
}

}  // namespace

// The result lies past `offset` unless that is already at or beyond the end. With 'e', U+0301 and
// 'x' in four bytes, 0 gives 3 and 3 gives 4.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  UBreakIterator* it = graphemes(text);
  if (it == nullptr) return next_scalar(text, offset);
  const std::int32_t b = ubrk_following(it, static_cast<std::int32_t>(offset));
  return b == UBRK_DONE ? text.size() : static_cast<std::size_t>(b);
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  offset = std::min(offset, text.size());
  UBreakIterator* it = graphemes(text);
  if (it == nullptr) {
    // Walks from the start and remembers the last code point that begins before `offset`. For 'a'
    // and U+00E9 with offset 3 it visits 0 and 1 and returns 1.
    std::size_t at = 0;
    for (std::size_t next = 0; next < offset; next = next_scalar(text, next)) at = next;
    return at;
  }
  const std::int32_t b = ubrk_preceding(it, static_cast<std::int32_t>(offset));
  return b == UBRK_DONE ? 0 : static_cast<std::size_t>(b);
}

bool is_grapheme_boundary(std::string_view text, std::size_t offset) {
  // Both ends count as boundaries, also in an empty text.
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  UBreakIterator* it = graphemes(text);
  // Without ICU, each byte that is not a continuation byte counts as a boundary.
  if (it == nullptr) return (static_cast<std::uint8_t>(text[offset]) & 0xC0) != 0x80;
  return ubrk_isBoundary(it, static_cast<std::int32_t>(offset)) != 0;
}

namespace {

// The text in UTF-16 for the bidirectional algorithm, with the byte where each unit starts.
struct Utf16Text {
  // Both vectors have the same length: `starts[k]` is the byte offset of the character that
  // `units[k]` belongs to.
  std::vector<UChar> units;
  std::vector<std::uint32_t> starts;
};

Utf16Text utf16_of(std::string_view text) {
  Utf16Text out;
  out.units.reserve(text.size());
  out.starts.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.scalar <= 0xFFFF) {
      out.units.push_back(static_cast<UChar>(d.scalar));
      out.starts.push_back(static_cast<std::uint32_t>(i));
    } else {
      out.units.push_back(U16_LEAD(d.scalar));
      out.units.push_back(U16_TRAIL(d.scalar));
      // Both halves of a pair get the same start: 'a' followed by U+1F600 gives starts 0, 1, 1.
      // bidi_levels() relies on this.
      out.starts.push_back(static_cast<std::uint32_t>(i));
      out.starts.push_back(static_cast<std::uint32_t>(i));
    }
    i += d.size;
  }
  return out;
}

bool too_long_for_icu(std::string_view text) {
  // UTF-16 never needs more units than UTF-8 needs bytes, so a text that passes also has a unit
  // count that fits ICU's 32-bit lengths.
  return text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2);
}

}  // namespace

bool starts_leftwards(std::string_view text) {
  // The scan comes last and spares plain left-to-right text the conversion to UTF-16.
  if (text.empty() || too_long_for_icu(text) || !may_run_leftwards(text)) return false;
  const Utf16Text u = utf16_of(text);
  // The first strong character decides; a text with none is neutral and counts as not leftwards.
  return ubidi_getBaseDirection(u.units.data(), static_cast<std::int32_t>(u.units.size())) ==
         UBIDI_RTL;
}

// Returns one embedding level per byte, odd ones running right to left. The vector is empty for an
// empty or too long text and when ICU fails, so callers must check before indexing it.
std::vector<std::uint8_t> bidi_levels(std::string_view text) {
  std::vector<std::uint8_t> levels;
  if (text.empty() || too_long_for_icu(text)) return levels;
  const auto [units, starts] = utf16_of(text);
  UErrorCode e = U_ZERO_ERROR;
  // ICU refers to the units and does not copy them. They are declared before this owner, so they
  // are destroyed after it.
  const std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(
      ubidi_openSized(static_cast<std::int32_t>(units.size()), 0, &e), &ubidi_close);
  if (U_FAILURE(e) || bidi == nullptr) return levels;
  // The paragraph direction comes from the first strong character, and is left to right when there
  // is none.
  ubidi_setPara(bidi.get(), units.data(), static_cast<std::int32_t>(units.size()),
                UBIDI_DEFAULT_LTR, nullptr, &e);
  const UBiDiLevel* by_unit = U_SUCCESS(e) ? ubidi_getLevels(bidi.get(), &e) : nullptr;
  if (U_FAILURE(e) || by_unit == nullptr) return levels;
  levels.resize(text.size());
  for (std::size_t u = 0; u < units.size(); ++u) {
    // A surrogate pair's lead unit starts where its trail does: the trail's bytes are the pair's.
    const std::size_t end = u + 1 < starts.size() ? starts[u + 1] : text.size();
    // For 'a' and U+1F600, the lead unit spans bytes 1 to 1 and writes nothing; the trail unit
    // spans 1 to 5 and fills all four bytes.
    for (std::size_t b = starts[u]; b < end; ++b) levels[b] = by_unit[u];
  }
  return levels;
}

namespace {

// Calls `f` with the end of each grapheme in order, in one pass over the text: asking for
// each boundary on its own sets the iterator up again, which made counting a long text slow.
template <class F>
void for_each_grapheme_end(std::string_view text, F&& f) {
  if (text.empty()) return;
  UBreakIterator* it = graphemes(text);
  if (it == nullptr) {
    for (std::size_t at = 0; at < text.size();) f(at = next_scalar(text, at));
    return;
  }
  ubrk_first(it);
  // The start at 0 is not reported, but the end of the text is, so there is one call per grapheme.
  for (std::int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) {
    f(static_cast<std::size_t>(b));
  }
}

}  // namespace

std::size_t grapheme_count(std::string_view text) {
  std::size_t n = 0;
  for_each_grapheme_end(text, [&](std::size_t) { ++n; });
  return n;
}

// The last entry is the text's size. Grapheme k runs from the entry before it, or 0 for the first,
// to entry k.
std::vector<std::size_t> grapheme_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  for_each_grapheme_end(text, [&](std::size_t end) { ends.push_back(end); });
  return ends;
}

// The spans cover the text in order without gaps, separators included: "hi, you" gives 0-2 as a
// word, 2-3 and 3-4 as none, and 4-7 as a word.
std::vector<WordSpan> word_spans(std::string_view text) {
  std::vector<WordSpan> out;
  if (text.empty()) return out;
  UBreakIterator* it = words(text);
  if (it == nullptr) {
    // Without ICU the whole text is one span that is not marked as a word.
    out.push_back({0, text.size(), false});
    return out;
  }
  std::int32_t begin = ubrk_first(it);
  for (std::int32_t end = ubrk_next(it); end != UBRK_DONE; begin = end, end = ubrk_next(it)) {
    // The status belongs to the boundary just reached, and so to the span ending there; it must be
    // read before the iterator moves on. Spaces and punctuation have the status UBRK_WORD_NONE.
    const bool word = ubrk_getRuleStatus(it) != UBRK_WORD_NONE;
    out.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end), word});
  }
  return out;
}

namespace {

const UIDNA* url_idna() {
  // Made on first use, under the language's guarantee of a single initialisation, and kept until
  // the process ends. A failure is kept too: later calls get null again.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps characters such as U+00DF and encodes them, instead of
    // turning them into "ss".
    const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                             UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* made = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// The errors that URL hosts do not check: hyphen placement and DNS lengths.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

// Gives nothing when ICU is unavailable, the name is too long, or it breaks a rule that is not
// ignored above.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = url_idna();
  // The limit keeps four times the size plus 64 within the 32-bit capacity passed to ICU.
  if (idna == nullptr || domain.size() > 0x0FFFFFFF) return std::nullopt;
  std::vector<char> out(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow `n` is the length needed, so the second attempt has room, with one more byte
      // for the terminator.
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    // Two kinds of failure: `status` tells that the call itself failed, while rule violations in
    // the name appear only as bits in `info.errors`.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// --- Identifiers and clusters for math markup ---

namespace {

// Opening a break iterator loads its rules; one per thread is kept and pointed at each text.
struct CharacterBreaks {
  CharacterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) iterator = nullptr;
  }
  ~CharacterBreaks() {
    if (iterator != nullptr) ubrk_close(iterator);
  }
  CharacterBreaks(const CharacterBreaks&) = delete;
  CharacterBreaks& operator=(const CharacterBreaks&) = delete;
  UBreakIterator* iterator = nullptr;
};

}  // namespace

bool has_emoji_presentation(char32_t c) {
  // Values above the last code point are refused before the cast to ICU's signed type.
  return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}

// False also when the text is empty or ICU fails, so false does not prove that there are several
// clusters.
bool is_single_grapheme_cluster(std::string_view text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return false;
  thread_local CharacterBreaks breaks;
  if (breaks.iterator == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  // Passing null makes ICU allocate the UText, which is why it is closed on the way out even if
  // setting the text failed.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  bool single = false;
  ubrk_setUText(breaks.iterator, ut, &status);
  if (U_SUCCESS(status)) {
    ubrk_first(breaks.iterator);
    const int32_t end = ubrk_next(breaks.iterator);
    // The first boundary after the start must also be the last: 'e' with U+0301 gives 3 and then
    // the end, "ab" gives 1 and then 2.
    single = end != UBRK_DONE && ubrk_next(breaks.iterator) == UBRK_DONE;
  }
  // The iterator holds a shallow clone of the text and is pointed at a new one before each use.
  utext_close(ut);
  return single;
}

bool is_xid_start(char32_t c) noexcept {
  // Only letters may start an identifier in ASCII; digits and '_' are accepted by
  // is_xid_continue() alone.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START) != 0;
}

bool is_xid_continue(char32_t c) noexcept {
  if (c < 0x80)
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '_';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE) != 0;
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  // Wider than the decimal digits: the Roman numeral U+2167 is a letter number and the fraction
  // U+00BD an other number.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// ---- Lower-casing of whole texts ----

std::string to_lower_text(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // For ASCII the simple path gives the same result without conversions. Empty text leaves here
  // too.
  if (ascii) return to_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // A first call without a buffer only measures. ICU then reports an overflow, which is expected
  // here and not treated as a failure.
  u_strFromUTF8WithSub(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()),
                       static_cast<UChar32>(kReplacement), nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return to_lower(text);
  std::vector<UChar> source(static_cast<std::size_t>(units) + 1);
  // ICU functions return at once when handed a failed status, so it is cleared before each further
  // call.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(source.data(), static_cast<int32_t>(source.size()), &units, text.data(),
                       static_cast<int32_t>(text.size()), static_cast<UChar32>(kReplacement),
                       nullptr, &status);
  if (U_FAILURE(status)) return to_lower(text);
  // A full mapping can lengthen the text (at most three units per unit).
  std::vector<UChar> lowered(static_cast<std::size_t>(units) * 3 + 1);
  status = U_ZERO_ERROR;
  // Lowers the whole text in one call, so ICU sees each character's neighbours: a capital sigma
  // ending a word becomes the final form U+03C2. The empty locale name is the root.
  const int32_t n = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                 source.data(), units, "", &status);
  if (U_FAILURE(status)) return to_lower(text);
  std::string out;
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  // Measures again, this time the UTF-8 bytes.
  u_strToUTF8(nullptr, 0, &bytes, lowered.data(), n, &status);
  out.resize(static_cast<std::size_t>(bytes));
  status = U_ZERO_ERROR;
  // The buffer has exactly the size needed and no room for ICU's terminator, which only raises a
  // warning; the string keeps its own terminator.
  u_strToUTF8(out.data(), bytes, &bytes, lowered.data(), n, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return to_lower(text);
  return out;
}

// Gives exactly one character for one, so a full mapping is cut to its simple form: U+0130 becomes
// 'i' alone, where append_lower() writes two characters.
char32_t simple_lower(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool is_lowercase(char32_t c) noexcept {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  // The property is wider than the category of small letters; the ordinal indicator U+00AA has it
  // too.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_uppercase(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  // Likewise wider than the category of capital letters: the Roman numeral U+2160 has it.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

// Owns the ICU collator and closes it; a null collator means that opening failed.
struct RootCollator::Impl {
  UCollator* collator = nullptr;
  ~Impl() {
    if (collator) ucol_close(collator);
  }
};

RootCollator::RootCollator() : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name is the root: no language's tailoring applies.
  UCollator* c = ucol_open("", &status);
  if (U_FAILURE(status)) {
    if (c) ucol_close(c);
    // Construction still succeeds without a collator; compare() then calls all texts equal.
    return;
  }
  impl_->collator = c;
}

// Defined here because destroying the unique_ptr needs the complete Impl.
RootCollator::~RootCollator() = default;

// Returns -1, 0 or 1. Zero does not mean the same bytes: it also covers texts that collate alike,
// such as U+00E9 and 'e' with U+0301, a missing collator and an ICU failure.
int RootCollator::compare(std::string_view a, std::string_view b) const noexcept {
  if (!impl_->collator) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(impl_->collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return 0;
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace marvek::unicode
