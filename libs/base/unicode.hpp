#pragma once

// The Unicode facts the text rules need, behind one small interface so that ICU stays an
// implementation detail of this file: scalar decoding, character properties, the full lower-case
// mapping, UTF-16 lengths and the UTS #46 host mapping of URLs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvek::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t scalar;    // kReplacement when the bytes are not UTF-8
  std::uint8_t size;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the scalar that starts at `pos` (< text.size()). Bytes that are not UTF-8 decode as
// U+FFFD covering the longest prefix of a well-formed sequence, or one byte.
Decoded decode(std::string_view text, std::size_t pos) noexcept;

void append_utf8(std::string& out, char32_t scalar);

// The bytes with every sequence that is not UTF-8 replaced by one U+FFFD per piece that decode
// reads (a maximal subpart: a cut-short sequence is one piece, each byte of an overlong form, an
// encoded surrogate or a code point above U+10FFFF is one). Valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The White_Space property.
bool is_white_space(char32_t c) noexcept;
// The Alphabetic property.
bool is_alphabetic(char32_t c) noexcept;
// Alphabetic, or of general category Nd, Nl or No.
bool is_alphanumeric(char32_t c) noexcept;

// Appends the full lower-case mapping of one character, without context (so a capital sigma is
// always a small sigma) and in no particular language.
void append_lower(std::string& out, char32_t c);
// Appends the full upper-case mapping of one character, in the same way ("ß" gives "SS").
void append_upper(std::string& out, char32_t c);
// The text with every character lower-cased by append_lower; bytes that are not UTF-8 become
// U+FFFD.
std::string to_lower(std::string_view text);

// A character of general category Pc, Pd, Ps, Pe, Pi, Pf or Po.
bool is_punctuation(char32_t c) noexcept;

// The full case folding of the text (so "ẞ" and "SS" both fold to "ss"); bytes that are not
// UTF-8 become U+FFFD.
std::string fold_case(std::string_view text);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_start_white_space(std::string_view text) noexcept;

// The number of UTF-16 code units of the text (U+FFFD for bytes that are not UTF-8).
std::size_t utf16_length(std::string_view text) noexcept;

// ---- Text segmentation (UAX #29): grapheme clusters and words --------------------------------
// Offsets are byte offsets into UTF-8 text; bytes that are not UTF-8 count as one U+FFFD each.

// The first grapheme boundary after `offset`, or text.size() when there is none.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
// The last grapheme boundary before `offset`, or 0 when there is none.
std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);
// 0 and text.size() are boundaries; an offset past the end is not.
bool is_grapheme_boundary(std::string_view text, std::size_t offset);
std::size_t grapheme_count(std::string_view text);
// The end of each grapheme, in order: the boundaries after 0.
std::vector<std::size_t> grapheme_ends(std::string_view text);

// A run of the text between two word boundaries: a word (letters, digits, ideographs, with
// their connectors: "foo_bar", "can't", "3.14"), or anything else (spaces, punctuation, line
// breaks, emoji).
struct WordSpan {
  std::size_t begin;
  std::size_t end;
  bool is_word;
  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};
// The spans that cover the text, in order.
std::vector<WordSpan> word_spans(std::string_view text);

// UTS #46 ToASCII as URL hosts use it: non-transitional, bidi and joiner checks, no hyphen,
// STD3 or DNS length rules. Nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Whether the character is shown as an emoji by default, without a presentation selector
// (the Unicode property Emoji_Presentation).
bool has_emoji_presentation(char32_t c);

// --- Identifiers and clusters for math markup ---

// Whether the whole UTF-8 text is exactly one extended grapheme cluster (UAX #29, ICU's
// character break iterator). False for an empty text.
bool is_single_grapheme_cluster(std::string_view text);
// The XID_Start and XID_Continue properties (UAX #31).
bool is_xid_start(char32_t c) noexcept;
bool is_xid_continue(char32_t c) noexcept;
// General categories Nd, Nl and No.
bool is_numeric(char32_t c) noexcept;

// ---- Named character sets
// ------------------------------------------------------------------------ Rules that refuse or
// drop invisible characters name the set they mean, from these.

// Explicit embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069): they reorder
// the text around them.
constexpr bool is_bidi_formatting(char32_t c) noexcept {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
// The Bidi_Control property: the formatting characters above and the direction marks (U+061C
// Arabic letter mark, U+200E and U+200F).
constexpr bool is_bidi_control(char32_t c) noexcept {
  return is_bidi_formatting(c) || c == 0x061C || c == 0x200E || c == 0x200F;
}
// The text with the embeddings, overrides and isolates it leaves open closed at its end (U+202C
// for each embedding or override, U+2069 for each isolate, innermost first), so that a name put
// into a sentence cannot reorder the words after it. Closers without an opener stay as they are.
std::string closed_bidi(std::string_view text);
// The letters of the right-to-left scripts: the Hebrew to Arabic blocks, their presentation
// forms and the right-to-left historic scripts.
constexpr bool in_right_to_left_block(char32_t c) noexcept {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}
// Whether the text may hold right-to-left letters, or the marks and embeddings that turn text
// leftwards.
bool may_run_leftwards(std::string_view text);
// The embedding level that the bidirectional algorithm gives each byte of the text (every byte
// of a character gets the character's), the paragraph's own taken from its first strong
// character, left to right without one: odd levels run right to left. Bytes that are not UTF-8
// count as U+FFFD. Empty when the algorithm failed.
std::vector<std::uint8_t> bidi_levels(std::string_view text);
// Whether the text's first strong character (isolates skipped, as the algorithm does) runs right
// to left: the direction its paragraph takes. False without one.
bool starts_leftwards(std::string_view text);
// The text closed as `closed_bidi` closes it and, when it may run leftwards, set apart in a
// first-strong isolate (U+2068 … U+2069): a name put first into a sentence would otherwise give
// the whole line its direction and carry the sentence's own words into its run.
std::string isolated_bidi(std::string_view text);

// Zero-width characters and invisible operators: U+200B to U+200D, the word joiner and the
// invisible operators U+2060 to U+2064 (and the unassigned U+2065 between them and the
// isolates), and the byte-order mark U+FEFF.
constexpr bool is_zero_width(char32_t c) noexcept {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2065) || c == 0xFEFF;
}

// ---- Lower-casing of whole texts ----

// The full default lower-case mapping of the text in the root locale, with the context rules
// (a capital sigma that ends a word becomes the final small sigma). Bytes that are not UTF-8
// become U+FFFD.
std::string to_lower_text(std::string_view text);

// ---- Simple case facts and collation ----

// The simple (one-to-one) lower-case mapping; the character itself when it has none.
char32_t simple_lower(char32_t c) noexcept;
// The Lowercase and Uppercase properties.
bool is_lowercase(char32_t c) noexcept;
bool is_uppercase(char32_t c) noexcept;

// The Unicode Collation Algorithm with the CLDR root collation ("und") at its default settings:
// tertiary strength, punctuation not ignored, no case-first or numeric ordering. Building one
// is not free; build it once for a whole sort.
class RootCollator {
 public:
  RootCollator();
  ~RootCollator();
  RootCollator(const RootCollator&) = delete;
  RootCollator& operator=(const RootCollator&) = delete;

  // Negative, zero or positive as `a` sorts before, equal to or after `b`. Without collation
  // data (never with ICU's built-in data) every pair is equal, leaving the order to the caller.
  int compare(std::string_view a, std::string_view b) const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvek::unicode
