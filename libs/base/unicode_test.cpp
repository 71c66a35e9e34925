#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace marvek::unicode {
namespace {

TEST(Unicode, DecodesScalarsAndReplacesBrokenSequences) {
  struct Case {
    std::string_view text;
    char32_t scalar;
    int size;
    bool valid;
  };
  const Case cases[] = {
      {"a", 'a', 1, true},
      {"\xC3\xA4", 0xE4, 2, true},
      {"\xF0\x9F\x93\x8E", 0x1F4CE, 4, true},
      {"\xC0\xAF", kReplacement, 1, false},          // overlong lead
      {"\xE0\x80\x80", kReplacement, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", kReplacement, 1, false},      // surrogate
      {"\xE2\x82", kReplacement, 2, false},          // cut short: one replacement for both bytes
      {"\xF4\x90\x80\x80", kReplacement, 1, false},  // above U+10FFFF
      {"\x80", kReplacement, 1, false},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.text, 0);
    EXPECT_EQ(d.scalar, c.scalar) << c.text;
    EXPECT_EQ(d.size, c.size) << c.text;
    EXPECT_EQ(d.valid, c.valid) << c.text;
  }
}

TEST(Unicode, ToValidUtf8ReplacesEachMaximalSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"h\xC3\xA9llo \xF0\x9F\x93\x8E \xE4\xB8\xAD", "h\xC3\xA9llo \xF0\x9F\x93\x8E \xE4\xB8\xAD"},
      {"a\x80"
       "b",
       "a" + r + "b"},                               // lone continuation byte
      {"ab\xE2\x82", "ab" + r},                      // cut short at the end: one for both
      {"\xF0\x9F\x93", r},                           // three of four bytes: one
      {"\xC0\xAF", r + r},                           // overlong two-byte form
      {"\xE0\x80\xAF", r + r + r},                   // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                   // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},           // above U+10FFFF
      {"\xF5\x80", r + r},                           // never a lead byte
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC" + r},  // whole character, then cut short
      {"x\xFF"
       "y\xC3\xA4\xE2\x28\xA1"
       "z",
       "x" + r + "y\xC3\xA4" + r + "(" + r + "z"},  // mixed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(to_valid_utf8(c.text), c.text) << c.bytes;
  }
}

TEST(Unicode, Properties) {
  EXPECT_TRUE(is_white_space(0x3000));   // ideographic space
  EXPECT_TRUE(is_white_space(0x85));     // next line
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_TRUE(is_alphabetic(0x4E2D));
  EXPECT_FALSE(is_alphabetic('1'));
  EXPECT_TRUE(is_alphanumeric(0x0663));  // Arabic-Indic digit three (Nd)
  EXPECT_TRUE(is_alphanumeric(0x2167));  // Roman numeral eight (Nl)
  EXPECT_TRUE(is_alphanumeric(0x00B2));  // superscript two (No)
  EXPECT_FALSE(is_alphanumeric('-'));
  EXPECT_FALSE(is_alphanumeric(0x1F4CE));
}

TEST(Unicode, FullLowerCaseWithoutContextOrLanguage) {
  EXPECT_EQ(to_lower("ÄBC"), "äbc");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // capital I with dot: two characters
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδοσ");           // no final-sigma context
  EXPECT_EQ(to_lower("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, FullUpperCaseOfOneCharacter) {
  const auto upper = [](char32_t c) {
    std::string out;
    append_upper(out, c);
    return out;
  };
  EXPECT_EQ(upper('a'), "A");
  EXPECT_EQ(upper('1'), "1");
  EXPECT_EQ(upper(U'\u00E4'), "\xC3\x84");      // ä
  EXPECT_EQ(upper(U'\u00DF'), "SS");            // sharp s: two characters
  EXPECT_EQ(upper(U'\u3042'), "\xE3\x81\x82");  // no case: unchanged
}

TEST(Unicode, SimpleCaseFacts) {
  EXPECT_EQ(simple_lower(U'\u0130'), U'i');  // one character, where the full mapping gives two
  EXPECT_EQ(simple_lower(U'\u212A'), U'k');  // Kelvin sign
  EXPECT_EQ(simple_lower('Q'), U'q');
  EXPECT_EQ(simple_lower(U'\u3042'), U'\u3042');
  EXPECT_TRUE(is_lowercase(U'\u00DF'));
  EXPECT_TRUE(is_uppercase(U'\u0394'));
  EXPECT_FALSE(is_lowercase('1'));
  EXPECT_FALSE(is_uppercase(U'\u4E2D'));
}

// The expected order is the one ICU's root collator gives (lower case first at tertiary
// strength, symbols not ignored, digits by character, not by number).
TEST(Unicode, RootCollationOrder) {
  std::vector<std::string> names = {"b",   "B",    "Zebra", "z",      "\u00e9t\u00e9",
                                    "ete", "coop", "co-op", "Coop",   "10",
                                    "9",   "_x",   "a",     "\u00e6", "ae"};
  const RootCollator collator;
  std::ranges::stable_sort(names, [&](const std::string& x, const std::string& y) {
    return collator.compare(x, y) < 0;
  });
  EXPECT_EQ(names,
            (std::vector<std::string>{"_x", "10", "9", "a", "ae", "\u00e6", "b", "B", "co-op",
                                      "coop", "Coop", "ete", "\u00e9t\u00e9", "z", "Zebra"}));
  // Canonically equal texts and ignorable characters compare equal.
  EXPECT_EQ(collator.compare("a\u0301", "\u00e1"), 0);
  EXPECT_EQ(collator.compare("ab", "a\u200Bb"), 0);
}

TEST(Unicode, ClosedBidiClosesWhatTheTextLeavesOpen) {
  struct Case {
    std::string_view text, closed;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\u202Euser gnp.exe", "\u202Euser gnp.exe\u202C"},
      {"\u202Ba\u202Cb", "\u202Ba\u202Cb"},
      {"\u2067a\u202Db", "\u2067a\u202Db\u202C\u2069"},
      {"\u202Ea\u2068b", "\u202Ea\u2068b\u2069\u202C"},
      {"\u2066a\u202Eb\u2069c", "\u2066a\u202Eb\u2069c"},  // the PDI closed both
      {"\u202Ca\u2069b", "\u202Ca\u2069b"},                // stray closers stay
      {"\u2068a\u202Cb", "\u2068a\u202Cb\u2069"},          // a PDF cannot close an isolate
  };
  for (const Case& c : cases) EXPECT_EQ(closed_bidi(c.text), c.closed) << c.text;
}

TEST(Unicode, IsolatedBidiSetsApartOnlyWhatMayRunLeftwards) {
  EXPECT_EQ(isolated_bidi("alice"), "alice");
  EXPECT_EQ(isolated_bidi("\u05e9\u05dc\u05d5\u05dd Hi"),
            "\u2068\u05e9\u05dc\u05d5\u05dd Hi\u2069");
  EXPECT_EQ(isolated_bidi("\u202Eeve"), "\u2068\u202Eeve\u202C\u2069");
  EXPECT_TRUE(may_run_leftwards("a\u200F"));
  EXPECT_FALSE(may_run_leftwards("caf\u00e9 \u4f60"));
}

TEST(Unicode, TrimAndLengths) {
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\t\n"), "a b");
  EXPECT_EQ(trim_white_space(" \xC2\x85 "), "");
  EXPECT_EQ(trim_start_white_space("  x "), "x ");
  EXPECT_EQ(utf16_length("a\xC3\xA4\xF0\x9F\x93\x8E"), 4u);
}

TEST(Unicode, DomainToAscii) {
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.example"),
            "xn--bcher-kva.example");
  EXPECT_EQ(domain_to_ascii("-x-.example"), "-x-.example");      // hyphen rules are not checked
  EXPECT_EQ(domain_to_ascii("fa\xC3\x9F.de"), "xn--fa-hia.de");  // non-transitional
  EXPECT_EQ(domain_to_ascii("xn--a.example"), std::nullopt);     // bad punycode
}

// --- Identifiers and clusters for math markup ---

TEST(UnicodeTest, GraphemeClustersAndIdentifierProperties) {
  EXPECT_TRUE(is_single_grapheme_cluster("\u0600)"));  // a prepend mark joins what follows
  EXPECT_TRUE(is_single_grapheme_cluster("e\u0301"));
  EXPECT_TRUE(is_single_grapheme_cluster("\r\n"));
  EXPECT_FALSE(is_single_grapheme_cluster("a)"));
  EXPECT_FALSE(is_single_grapheme_cluster("\u0301)"));
  EXPECT_FALSE(is_single_grapheme_cluster(""));
  EXPECT_TRUE(is_xid_start(U'\u03B1'));
  EXPECT_FALSE(is_xid_start(U'1'));
  EXPECT_TRUE(is_xid_continue(U'1'));
  EXPECT_TRUE(is_xid_continue(U'\u0338'));
  EXPECT_FALSE(is_xid_continue(U'_') && is_xid_start(U'_'));
  EXPECT_TRUE(is_numeric(U'\u00B2'));
  EXPECT_FALSE(is_numeric(U'x'));
}

TEST(Unicode, NamedInvisibleSets) {
  const struct {
    char32_t c;
    bool formatting, bidi_control, zero_width;
  } cases[] = {
      {0x202A, true, true, false},   {0x202E, true, true, false},   {0x2066, true, true, false},
      {0x2069, true, true, false},   {0x061C, false, true, false},  {0x200E, false, true, false},
      {0x200F, false, true, false},  {0x200B, false, false, true},  {0x200D, false, false, true},
      {0x2060, false, false, true},  {0x2064, false, false, true},  {0xFEFF, false, false, true},
      {0x2029, false, false, false}, {0x202F, false, false, false}, {'a', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_bidi_formatting(c.c), c.formatting) << std::hex << std::uint32_t(c.c);
    EXPECT_EQ(is_bidi_control(c.c), c.bidi_control) << std::hex << std::uint32_t(c.c);
    EXPECT_EQ(is_zero_width(c.c), c.zero_width) << std::hex << std::uint32_t(c.c);
  }
}

// ---- Text segmentation

TEST(UnicodeSegments, ClustersMoveAsOne) {
  // A family emoji joined by ZWJs, "e" with a combining acute accent, a flag, a CRLF.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
      "\xF0\x9F\x91\xA7";
  const std::string text =
      "a" + family + "e\xCC\x81" + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" + "\r\n" + "z";
  std::vector<std::size_t> forward{0};
  for (std::size_t at = 0; at < text.size();)
    forward.push_back(at = next_grapheme_boundary(text, at));
  const std::size_t f = 1 + family.size();
  EXPECT_EQ(forward, (std::vector<std::size_t>{0, 1, f, f + 3, f + 11, f + 13, f + 14}));
  std::vector<std::size_t> backward{text.size()};
  for (std::size_t at = text.size(); at > 0;) {
    backward.insert(backward.begin(), at = previous_grapheme_boundary(text, at));
  }
  EXPECT_EQ(backward, forward);
  EXPECT_EQ(grapheme_count(text), 6u);
  EXPECT_EQ(grapheme_ends(text), std::vector<std::size_t>(forward.begin() + 1, forward.end()));
  EXPECT_EQ(grapheme_ends("\xFF\xFFx"), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(grapheme_ends("").empty());
  EXPECT_TRUE(is_grapheme_boundary(text, f));
  EXPECT_FALSE(is_grapheme_boundary(text, f + 1));  // before the combining mark
  EXPECT_FALSE(is_grapheme_boundary(text, 3));      // inside the emoji
  EXPECT_FALSE(is_grapheme_boundary(text, text.size() + 1));
  EXPECT_EQ(next_grapheme_boundary(text, text.size()), text.size());
  EXPECT_EQ(previous_grapheme_boundary(text, 0), 0u);
  // Broken bytes are one cluster each.
  EXPECT_EQ(next_grapheme_boundary("\xFF\xFFx", 0), 1u);
}

TEST(UnicodeSegments, WordSpansKeepConnectorsInsideWords) {
  const std::vector<WordSpan> spans = word_spans("foo_bar, can't 3.14\n");
  EXPECT_EQ(spans, (std::vector<WordSpan>{{0, 7, true},
                                          {7, 8, false},
                                          {8, 9, false},
                                          {9, 14, true},
                                          {14, 15, false},
                                          {15, 19, true},
                                          {19, 20, false}}));
  EXPECT_TRUE(word_spans("").empty());
}

}  // namespace
}  // namespace marvek::unicode
