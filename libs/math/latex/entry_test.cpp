/*
 * Tests the converter's entry as a whole and the output check on its own. Formulas go through
 * to_typst, which includes the check; hand-written markup goes through check_text, which parses
 * and checks it without the converter. That second path reaches markup the converter would not
 * write, such as code or foreign names. The last test pins the shape of the parsed tree, on which
 * the check relies.
 */
#include "math/latex/entry.hpp"

#include <gtest/gtest.h>

#include "math/latex/test_cases.hpp"

namespace marvek::math::latex {
namespace {

using testing::expect_cases;
using typst::parse_math;
using typst::SyntaxKind;
using typst::SyntaxNode;

// Gives "ok" or the error text, so one comparison shows both whether markup is refused and by
// which rule.
std::string check_text(std::string_view markup) {
  const SyntaxNode root = parse_math(markup);
  const auto result = check_output(root, nullptr);
  return result ? "ok" : result.error().message();
}

TEST(EntryTest, LimitsTheInput) {
  const std::string at_limit(kMaxInput, 'x');
  const auto ok = to_typst(at_limit);
  ASSERT_TRUE(ok);
  // Each of the 4,096 letters is written with a space after it, and the last space is trimmed:
  // 8,191 bytes.
  EXPECT_EQ(ok->size(), 2 * kMaxInput - 1);
  const auto over = to_typst(at_limit + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "longer than 4096 bytes");
  // Nothing is converted past the limit, not even an error of the formula itself.
  EXPECT_EQ(to_typst(std::string(kMaxInput, '}') + "}").error().message(),
            "longer than 4096 bytes");
}

TEST(EntryTest, ConvertsAndChecksWholeFormulas) {
  expect_cases({
      {"", ""},
      {"x^2", "x^(2)"},
      {"\\mathbf{x}", "upright(bold(x))"},
      {"\\operatorname{foo}", "op(\"foo\")"},
      {"\\begin{matrix}a\\end{matrix}", "mat(delim: #none, a)"},
      {"a \\\\", "a \\ "},
      {"\\vec{x} \\overleftrightarrow{y} \\dddot{z} \\tilde a ~ \\enspace",
       "arrow(x) arrow.l.r(y) dot.triple(z) tilde(a) space.nobreak space.en"},
      {"\\left\\langle \\frac{\\sqrt[n]{x}}{\\binom{a}{b}} \\middle| \\right\\rangle",
       "lr(\\⟨ frac(root(n, x), binom(a, b)) mid(|) \\⟩)"},
  });
}

// Each "\limits" wraps the atom again, so a formula at the input limit nests as deep as its
// count, and the check takes it as the typesetter would.
TEST(EntryTest, ChainsOfLimitsAtTheInputLimitPassTheCheck) {
  // One byte for `x` and 585 times the seven bytes of `\limits` make exactly 4,096. The nesting is
  // far past kMaxDepth, so these wrappers must not count towards that limit.
  std::string latex = "x";
  while (latex.size() + 7 <= kMaxInput) latex += "\\limits";
  const auto converted = to_typst(latex);
  ASSERT_TRUE(converted) << converted.error().message();
  EXPECT_TRUE(converted->starts_with("limits(limits(")) << *converted;
}

TEST(EntryTest, CheckRefusesMarkupOutsideTheVocabulary) {
  EXPECT_EQ(check_text("mat(delim: #none, a; b, c)"), "ok");
  EXPECT_EQ(check_text("mat(delim:#none)"), "ok");
  EXPECT_EQ(check_text("class(\"normal\", x)^(2)_(i)' a / b"), "ok");
  // `#none` is accepted only as the value of `delim`; as a plain argument or at the top level the
  // same text is code.
  EXPECT_EQ(check_text("frac(#none, a)"), "internal: code in converted math");
  EXPECT_EQ(check_text("#none"), "internal: code in converted math");
  EXPECT_EQ(check_text("mat(delim: #sys)"), "internal: code in converted math");
  EXPECT_EQ(check_text("mat(delim: #none.x)"), "internal: code in converted math");
  // Here the hash itself passes, since None follows it directly. The refusal comes from the
  // parser's error node for the rest, so the message differs from the lines above.
  EXPECT_EQ(check_text("mat(delim: #none(1))"), "internal: rejected Typst (1))");
  EXPECT_EQ(check_text("x #sys.exit()"), "internal: code in converted math");
  EXPECT_EQ(check_text("x $ y"), "internal: rejected Typst $");
  EXPECT_EQ(check_text("sys"), "internal: identifier sys");
  EXPECT_EQ(check_text("sym.arrow"), "internal: identifier sym.arrow");
  EXPECT_EQ(check_text("mat(foo: a)"), "internal: identifier foo");
  // A repeated argument name reaches the check as an error node, although `delim` itself is a
  // listed name.
  EXPECT_EQ(check_text("mat(delim: a, delim: b)"), "internal: rejected Typst delim");
  EXPECT_EQ(check_text("frac(a"), "internal: rejected Typst (");
  EXPECT_EQ(check_text("\"abc"), "internal: rejected Typst \"abc");
  EXPECT_EQ(check_text("\\u{110000}"), "internal: rejected Typst \\u{110000}");
  EXPECT_EQ(check_text("\\u{1F600} \\( \\\\"), "ok");
  // The missing script is an error node with empty text, so the message ends in a space.
  EXPECT_EQ(check_text("x^"), "internal: rejected Typst ");
  EXPECT_EQ(check_text("^(2)"), "internal: rejected Typst ^");
  EXPECT_EQ(check_text("/ b"), "internal: rejected Typst /");
  EXPECT_EQ(check_text("a // note"), "internal: Typst LineComment in converted math");
  EXPECT_EQ(check_text("a /* note */"), "internal: Typst BlockComment in converted math");

  // A tree from another parser may hold kinds ours never makes.
  SyntaxNode markup{SyntaxKind::Markup, "*x*", {}};
  SyntaxNode root{SyntaxKind::Math, "", {}};
  root.children.push_back(markup);
  // The foreign node is placed under an accepted Math root, so the refusal shows that the walk
  // goes down to the children.
  const auto refused = check_output(root, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "internal: Typst Markup in converted math");
  EXPECT_EQ(refused.error().kind(), ConversionError::Kind::Internal);
}

// The child indexes count spaces and punctuation as nodes, so a parser that dropped them would
// shift the numbers here.
TEST(EntryTest, ParsesCallsArgumentsAndFields) {
  const SyntaxNode root = parse_math("mat(delim: #none, a b; c) arrow.l(x)^(2)");
  ASSERT_EQ(root.kind, SyntaxKind::Math);
  ASSERT_GE(root.children.size(), 3u);
  const SyntaxNode& call = root.children[0];
  ASSERT_EQ(call.kind, SyntaxKind::MathCall);
  EXPECT_EQ(call.children[0].kind, SyntaxKind::MathIdent);
  const SyntaxNode& args = call.children[1];
  ASSERT_EQ(args.kind, SyntaxKind::MathArgs);
  const SyntaxNode& named = args.children[1];
  ASSERT_EQ(named.kind, SyntaxKind::Named);
  ASSERT_EQ(named.children.size(), 5u);
  EXPECT_EQ(named.children[0].kind, SyntaxKind::Ident);
  // hash_allowed depends on this layout: the name is the first child of Named, and the hash and
  // its value are siblings, not parent and child.
  EXPECT_EQ(named.children[3].kind, SyntaxKind::Hash);
  EXPECT_EQ(named.children[4].kind, SyntaxKind::None);
  EXPECT_EQ(args.children[4].kind, SyntaxKind::Math);  // "a b" is two expressions
  EXPECT_EQ(args.children[5].kind, SyntaxKind::Semicolon);
  const SyntaxNode& attach = root.children[2];
  ASSERT_EQ(attach.kind, SyntaxKind::MathAttach);
  EXPECT_EQ(attach.children[0].kind, SyntaxKind::MathCall);
  EXPECT_EQ(attach.children[0].children[0].kind, SyntaxKind::MathFieldAccess);
  EXPECT_EQ(attach.children[0].children[0].text, "arrow.l");
  EXPECT_EQ(attach.children[2].kind, SyntaxKind::MathDelimited);
}

}  // namespace
}  // namespace marvek::math::latex
