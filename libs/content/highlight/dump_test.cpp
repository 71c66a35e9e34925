/*
 * Tests the two dump formats by writing small sets and themes, reading them back and damaging them
 * on the way. Damage is done either to the structures before writing, which works because the
 * writers check nothing, or to the finished bytes. The last test reads the built-in data itself,
 * so it depends on the content of that data and not just on the readers.
 */
#include "content/highlight/dump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "content/highlight/builtin.hpp"
#include "content/highlight/testing.hpp"

namespace marvek::content::highlight {
namespace {

using testing::test_theme;
using testing::toy_set;

TEST(SyntaxDump, RoundTripAndEveryCutIsRefused) {
  const Bytes dump = write_syntax_dump(toy_set());
  const auto read = read_syntax_dump(dump);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(*read, toy_set());
  // Each proper prefix is tried, from the empty one to the dump less its last byte. A cut may fall
  // inside the magic, a number, a string or a list, and none may yield a set.
  for (std::size_t n = 0; n < dump.size(); ++n) {
    EXPECT_FALSE(read_syntax_dump(ByteView(dump).first(n)).has_value()) << n;
  }
  Bytes longer = dump;
  longer.push_back(0);
  EXPECT_FALSE(read_syntax_dump(longer).has_value());
}

// Each case makes one change to a fresh toy set, so a refusal can be put down to that change. Some
// are caught while reading, such as the lone lead byte "\xC3"; others, such as an index out of
// range, only by the check of the finished set.
TEST(SyntaxDump, ContentIsChecked) {
  struct Case {
    const char* what;
    std::function<void(SyntaxSet&)> change;
  };
  const Case cases[] = {
      {"style out of range", [](SyntaxSet& s) { s.contexts[0].style = 9; }},
      {"pattern out of range", [](SyntaxSet& s) { s.contexts[1].end = 99; }},
      {"match without pattern", [](SyntaxSet& s) { s.contexts[0].pattern = kNone; }},
      {"child out of range", [](SyntaxSet& s) { s.contexts[5].children.push_back(6); }},
      {"match with children", [](SyntaxSet& s) { s.contexts[0].children.push_back(1); }},
      {"root not a container", [](SyntaxSet& s) { s.syntaxes[1].root = 0; }},
      {"root out of range", [](SyntaxSet& s) { s.syntaxes[1].root = 6; }},
      {"invalid scope", [](SyntaxSet& s) { s.syntaxes[1].scope = "source..toy"; }},
      {"scope with a space", [](SyntaxSet& s) { s.syntaxes[1].scope = "source.t oy"; }},
      {"string not UTF-8", [](SyntaxSet& s) { s.syntaxes[1].name = "\xC3"; }},
      {"empty name", [](SyntaxSet& s) { s.syntaxes[1].name.clear(); }},
      {"no plain text", [](SyntaxSet& s) { s.syntaxes[0].name = "Plain"; }},
      {"empty style chain", [](SyntaxSet& s) { s.styles[0].chain.clear(); }},
      {"empty group", [](SyntaxSet& s) { s.contexts[4].subs[0].group.clear(); }},
  };
  for (const Case& c : cases) {
    SyntaxSet s = toy_set();
    c.change(s);
    const auto read = read_syntax_dump(write_syntax_dump(s));
    EXPECT_FALSE(read.has_value()) << c.what;
  }
  // A count larger than the rest of the dump is refused before anything is reserved.
  Bytes dump = write_syntax_dump(toy_set());
  // Offsets 8 to 11, right after the magic, hold the style count. It becomes 4,294,967,295, which
  // at four bytes each would need 17,179,869,180 bytes.
  dump[8] = dump[9] = dump[10] = dump[11] = 0xFF;
  EXPECT_EQ(read_syntax_dump(dump).error().kind(), DumpError::Kind::Truncated);
}

TEST(ThemeCollection, OnlyTheNamedThemeIsKept) {
  Theme other = test_theme();
  other.name = "other";
  other.foreground = {1, 2, 3, 4};
  const Bytes dump = write_theme_collection({other, test_theme()});
  EXPECT_EQ(read_theme(dump, "base16-ocean.dark").value(), test_theme());
  EXPECT_EQ(read_theme(dump, "other").value(), other);
  EXPECT_EQ(read_theme(dump, "missing").error().kind(), DumpError::Kind::MissingTheme);
  // A collection of no themes is well formed, so the error is the missing theme and not invalid
  // data.
  EXPECT_EQ(read_theme(write_theme_collection({}), "x").error().kind(),
            DumpError::Kind::MissingTheme);

  const Bytes garbage{1, 2, 3, 4, 5};
  // The bytes 1, 2 are no zlib header: read as one number they make 258, which is not a multiple
  // of 31.
  EXPECT_EQ(read_theme(garbage, "base16-ocean.dark").error().kind(), DumpError::Kind::Compression);
  Bytes cut = dump;
  // A zlib stream ends with a four-byte checksum, so this cut leaves one byte of it and the stream
  // never completes.
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(read_theme(cut, "base16-ocean.dark").has_value());
}

TEST(ThemeCollection, InflationIsBounded) {
  // A few hundred bytes that would inflate to 2 MiB are refused at the bound.
  Theme huge = test_theme();
  // Exactly the longest string allowed, so the string limit is not what refuses it. Four such
  // names make 2,097,152 bytes against a bound of 1,048,576.
  huge.name = std::string(kMaxDumpString, 'x');
  Bytes dump = write_theme_collection({huge, huge, huge, huge});
  // A compressed dump over its own limit would also give TooLarge; this shows that the error below
  // comes from inflating.
  ASSERT_LT(dump.size(), kMaxThemeDump);
  EXPECT_EQ(read_theme(dump, "base16-ocean.dark").error().kind(), DumpError::Kind::TooLarge);
}

TEST(BuiltinData, ReadsAsTheSeventySixSyntaxesAndTheTheme) {
  const auto set = read_syntax_dump(builtin_syntax_dump());
  ASSERT_TRUE(set.has_value()) << set.error().debug();
  // Fatal on failure, because the fixed positions used below, up to 50, must exist.
  ASSERT_EQ(set->syntaxes.size(), 76u);
  EXPECT_EQ(set->syntaxes.front().name, "Plain Text");
  EXPECT_EQ(set->syntaxes.front().scope, "text.plain");
  EXPECT_EQ(set->syntaxes[8].name, "C++");
  EXPECT_EQ(set->syntaxes[50].name, "Python");
  EXPECT_EQ(set->syntaxes.back().name, "Nix");
  const auto theme = read_theme(builtin_theme_collection(), kThemeName);
  ASSERT_TRUE(theme.has_value());
  EXPECT_EQ(theme->foreground, (std::array<std::uint8_t, 4>{0xC0, 0xC5, 0xCE, 0xFF}));
}

}  // namespace
}  // namespace marvek::content::highlight
