#include "content/highlight/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/highlight/testing.hpp"

namespace marvek::content::highlight {
namespace {

using testing::test_theme;
using testing::toy_set;

constexpr std::array<std::uint8_t, 4> kPlain{0xC0, 0xC5, 0xCE, 0xFF};
constexpr std::array<std::uint8_t, 4> kKeyword{0xB4, 0x8E, 0xAD, 0xFF};
constexpr std::array<std::uint8_t, 4> kString{0xA3, 0xBE, 0x8C, 0xFF};
constexpr std::array<std::uint8_t, 4> kComment{0x65, 0x73, 0x7E, 0xFF};

struct Piece {
  std::string text;
  std::array<std::uint8_t, 4> colour;
  friend bool operator==(const Piece&, const Piece&) = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << '"' << p.text << "\" #" << int(p.colour[0]) << ',' << int(p.colour[1]);
}

Grammar toy() { return Grammar::build(toy_set(), test_theme()).value(); }

std::vector<Piece> pieces(const Grammar& g, const std::vector<std::string>& lines,
                          MatchLimits limits = {}) {
  Highlighter h(g, 5, limits);
  std::vector<CodeRun> runs;
  for (const auto& l : lines) EXPECT_TRUE(h.line(l, runs).has_value()) << l;
  std::vector<Piece> out;
  for (const auto& r : runs) out.push_back({r.text, r.foreground});
  return out;
}

TEST(Highlighter, ContextsCarryOverLines) {
  const Grammar g = toy();
  const auto got = pieces(g, {"kw \"a\n", "b\" # kw \"x\n", "kwx kw"});
  const std::vector<Piece> want = {{"kw", kKeyword},
                                   {" ", kPlain},
                                   {"\"", kString},
                                   {"a", kString},
                                   {"\n", kString},
                                   {"b", kString},
                                   {"\"", kString},
                                   {" ", kPlain},
                                   {"#", kComment},
                                   {" kw \"x", kComment},
                                   {"\n", kComment},
                                   // The comment ended with its line; "kwx" is no keyword.
                                   {"kwx ", kPlain},
                                   {"kw", kKeyword}};
  EXPECT_EQ(got, want);
}

TEST(Highlighter, FontBitsAndPlainRoot) {
  const Grammar g = toy();
  Highlighter h(g, 5);
  std::vector<CodeRun> runs;
  ASSERT_TRUE(h.line("\"s\" #c", runs).has_value());
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_TRUE(runs[0].italic);
  EXPECT_FALSE(runs[0].bold);
  EXPECT_TRUE(runs[4].bold);

  Highlighter plain(g, kNone);
  runs.clear();
  ASSERT_TRUE(plain.line("kw \"x\n", runs).has_value());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (CodeRun{"kw \"x\n", kPlain, false, false}));
}

TEST(Highlighter, EndMadeFromTheStartMatch) {
  const Grammar g = toy();
  // q<X> opens a quote that only <X>q closes; the opening character is painted apart.
  const auto got = pieces(g, {"qx aq b.q xq kw"});
  const std::vector<Piece> want = {{"q", kString},  {"x", kKeyword}, {" aq b.q ", kString},
                                   {"xq", kString}, {" ", kPlain},   {"kw", kKeyword}};
  EXPECT_EQ(got, want);
  // A character that is special in a pattern is matched as itself.
  const auto dot = pieces(g, {"q. a.q"});
  ASSERT_EQ(dot.size(), 4u);
  EXPECT_EQ(dot[3], (Piece{".q", kString}));
}

TEST(Highlighter, RunawayLineIsPlainAndTheNextGoesOn) {
  const Grammar g = toy();
  // Backtracks without end on a's that a "b" follows only later.
  const std::string hostile = std::string(1 << 20, 'a') + "!b";
  // Inside an open string the runaway pattern is not tried, so the state shows through.
  const auto got = pieces(g, {"kw " + hostile + "\n", "kw \"s\n", hostile + "\"\n", "kw"});
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], (Piece{"kw " + hostile + "\n", kPlain}));
  EXPECT_EQ(got[1], (Piece{"kw", kKeyword}));
  EXPECT_EQ(got[6], (Piece{hostile, kString}));
  EXPECT_EQ(got[7], (Piece{"\"", kString}));
  EXPECT_EQ(got.back(), (Piece{"kw", kKeyword}));

  // A line that stops on the limit leaves the state as it was before it.
  const auto reset = pieces(g, {"\"open " + std::string(4096, 'a') + "\n", "x\"", "kw"},
                            MatchLimits{50, 50, 1024});
  EXPECT_EQ(reset.back(), (Piece{"kw", kKeyword}));
}

TEST(Highlighter, BoundedOnDegenerateGrammars) {
  SyntaxSet s;
  // An empty pattern matches everywhere and a container opens on every "(", never closing.
  s.patterns = {"", "\\(", "\\)"};
  s.styles = {{{"def:keyword"}}};
  s.contexts = {{false, 0, kNone, 0, kNone, {}, {}},
                {true, 0, 0, 1, 2, {}, {0, 1}},
                {true, 0, kNone, kNone, kNone, {}, {0, 1}}};
  s.syntaxes = {{"Plain Text", {}, "text.plain", kNone}, {"Deep", {}, "source.deep", 2}};
  const Grammar g = Grammar::build(s, test_theme()).value();
  Highlighter h(g, 2);
  std::vector<CodeRun> runs;
  const std::string line = std::string(500, '(') + "é x\n";
  ASSERT_TRUE(h.line(line, runs).has_value());
  std::string joined;
  for (const auto& r : runs) joined += r.text;
  EXPECT_EQ(joined, line);
}

TEST(Highlighter, BadPatternsAreReported) {
  SyntaxSet s = toy_set();
  s.patterns[0] = "(unclosed";
  const auto built = Grammar::build(s, test_theme());
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(built.error().find("pattern 0"), std::string::npos) << built.error();

  // A start reference to a group the start does not have stands for nothing; an end that does
  // not compile once made is the line's error.
  s = toy_set();
  s.patterns[6] = "\\%{1@start}(";
  const Grammar g = Grammar::build(s, test_theme()).value();
  Highlighter h(g, 5);
  std::vector<CodeRun> runs;
  EXPECT_FALSE(h.line("qx", runs).has_value());
}

// A well-formed end that a long start word makes too large to compile is the line's text, not
// broken data: that line is plain, and the lines after it are highlighted.
TEST(Highlighter, AnEndTooLargeForItsStartWordLeavesTheLinePlain) {
  SyntaxSet s = toy_set();
  s.patterns[5] = "q([a-z]*)";
  const Grammar g = Grammar::build(s, test_theme()).value();
  const std::string word = "q" + std::string(40'000, 'a') + "\n";
  EXPECT_EQ(pieces(g, {word, "kw"}), (std::vector<Piece>{{word, kPlain}, {"kw", kKeyword}}));
}

}  // namespace
}  // namespace marvek::content::highlight
