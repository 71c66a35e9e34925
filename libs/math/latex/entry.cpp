/*
 * Converts one formula from start to end and refuses a result that strays outside a fixed
 * vocabulary. The converter fills a buffer, the buffer is trimmed and parsed as Typst math, and
 * the tree is walked node by node before the text is handed back. The walk works from lists of
 * what is permitted: names must be in a sorted table, node kinds must be in a switch, and whatever
 * is in neither fails with an `Internal` error. A new name or construct in the converter's output
 * therefore has to be added here too.
 */
#include "math/latex/entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "math/latex/commands.hpp"
#include "math/latex/tables.hpp"

namespace marvek::math::latex {
namespace {

using typst::SyntaxKind;
using typst::SyntaxNode;

// Sorted (bytes) for binary search.
constexpr std::array<std::string_view, 59> kAllowedNames = {
    "acute",       "arrow",         "arrow.l",    "arrow.l.r",  "bb",
    "binom",       "bold",          "breve",      "cal",        "cancel",
    "caron",       "cases",         "circle",     "class",      "delim",
    "display",     "dot",           "dot.double", "dot.quad",   "dot.triple",
    "frac",        "frak",          "grave",      "hat",        "inline",
    "italic",      "limits",        "lr",         "macron",     "mat",
    "med",         "mid",           "mono",       "op",         "overbrace",
    "overbracket", "overline",      "overparen",  "quad",       "root",
    "sans",        "scr",           "script",     "scripts",    "space",
    "space.en",    "space.nobreak", "sqrt",       "sscript",    "stretch",
    "thick",       "thin",          "tilde",      "underbrace", "underbracket",
    "underline",   "underparen",    "upright",    "wide",
};

// The comparison is strict, so a duplicate name breaks the build just as a misplaced one does.
// Without the order, the binary search could miss a listed name and valid markup would be refused.
constexpr bool names_sorted() {
  for (std::size_t i = 1; i < kAllowedNames.size(); ++i) {
    if (!(kAllowedNames[i - 1] < kAllowedNames[i])) return false;
  }
  return true;
}
static_assert(names_sorted());

bool is_allowed_name(std::string_view name) noexcept {
  // lower_bound gives the first name that is not less, which need not be equal: `arrow.x` lands on
  // `bb`. Hence the second comparison.
  const auto it = std::lower_bound(kAllowedNames.begin(), kAllowedNames.end(), name, name_less);
  return it != kAllowedNames.end() && name_equal(*it, name);
}

// Kinds that are accepted themselves and whose children are checked in turn. Names, `#`, `$` and
// error nodes are decided in check_output before this is asked. The default refuses, so a kind
// added to the parser stays refused until it is listed; comments are refused this way.
bool walked_into(SyntaxKind k) noexcept {
  switch (k) {
    case SyntaxKind::Math:
    case SyntaxKind::MathText:
    case SyntaxKind::MathShorthand:
    case SyntaxKind::MathAlignPoint:
    case SyntaxKind::MathCall:
    case SyntaxKind::MathArgs:
    case SyntaxKind::MathDelimited:
    case SyntaxKind::MathAttach:
    case SyntaxKind::MathPrimes:
    case SyntaxKind::MathFrac:
    case SyntaxKind::MathRoot:
    case SyntaxKind::Text:
    case SyntaxKind::Space:
    case SyntaxKind::Linebreak:
    case SyntaxKind::Escape:
    case SyntaxKind::Shorthand:
    case SyntaxKind::LeftParen:
    case SyntaxKind::RightParen:
    case SyntaxKind::Comma:
    case SyntaxKind::Semicolon:
    case SyntaxKind::Colon:
    case SyntaxKind::Star:
    case SyntaxKind::Underscore:
    case SyntaxKind::Plus:
    case SyntaxKind::Minus:
    case SyntaxKind::Slash:
    case SyntaxKind::Hat:
    case SyntaxKind::Dot:
    case SyntaxKind::Eq:
    case SyntaxKind::Lt:
    case SyntaxKind::Gt:
    case SyntaxKind::Root:
    case SyntaxKind::Bang:
    case SyntaxKind::None:
    case SyntaxKind::Str:
    case SyntaxKind::Named:
    case SyntaxKind::FuncCall:
    case SyntaxKind::Args:
      return true;
    default:
      return false;
  }
}

Converted<void> internal(std::string text) {
  return fail(ConversionError::internal(std::move(text)));
}

// `#` is allowed only as `delim: #none`.
bool hash_allowed(const SyntaxNode& node, const SyntaxNode* parent) {
  if (parent == nullptr || parent->kind != SyntaxKind::Named || parent->children.empty() ||
      parent->children.front().text != "delim") {
    return false;
  }
  const auto& siblings = parent->children;
  // The node is found by its address, because several siblings may look alike. `node` must
  // therefore be the element inside `parent->children`, not a copy of it.
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [&](const SyntaxNode& s) { return &s == &node; });
  if (it == siblings.end()) return false;
  // The first sibling after the hash that is not a space or comment decides. In `delim: #none`
  // that is the None node; in `delim: #sys` it is another kind, so the hash is refused.
  for (++it; it != siblings.end(); ++it) {
    if (it->kind == SyntaxKind::Space || it->kind == SyntaxKind::LineComment ||
        it->kind == SyntaxKind::BlockComment) {
      continue;
    }
    return it->kind == SyntaxKind::None;
  }
  return false;
}

}  // namespace

// The span views a constant table, so it stays valid for the whole run of the program.
std::span<const std::string_view> allowed_names() noexcept { return kAllowedNames; }

Converted<void> check_output(const SyntaxNode& node, const SyntaxNode* parent) {
  switch (node.kind) {
    case SyntaxKind::MathIdent:
    case SyntaxKind::Ident:
    case SyntaxKind::MathFieldAccess:
    case SyntaxKind::FieldAccess:
      // A dotted name is looked up as one text and its parts are not visited. `arrow.l` passes
      // because it is listed whole, while `sym.arrow` fails although `arrow` is listed.
      if (!is_allowed_name(node.text)) {
        return internal(fmt::format("internal: identifier {}", node.text));
      }
      return {};
    case SyntaxKind::Hash:
      if (!hash_allowed(node, parent)) return internal("internal: code in converted math");
      return {};
    case SyntaxKind::Error:
    case SyntaxKind::Dollar:
      return internal(fmt::format("internal: rejected Typst {}", node.text));
    default:
      break;
  }
  if (!walked_into(node.kind)) {
    return internal(
        fmt::format("internal: Typst {} in converted math", typst::kind_name(node.kind)));
  }
  // The first failure ends the walk. The current node is passed as the parent because hash_allowed
  // needs the siblings of a `#`.
  for (const SyntaxNode& child : node.children) MARVEK_TRY_VOID(check_output(child, &node));
  return {};
}

Converted<std::string> to_typst(std::string_view latex) {
  if (latex.size() > kMaxInput) {
    return fail(ConversionError::conversion(fmt::format("longer than {} bytes", kMaxInput)));
  }
  Converter c;
  c.input = latex;
  // A plain character becomes itself and a space, so `ab` fills four bytes as `a b `. Longer
  // markup still fits, as the string grows.
  c.out.reserve(latex.size() * 2);
  const Stop stop = MARVEK_TRY(convert_sequence(c, Context::TopLevel, false));
  // A formula has to be read to its last byte; stopping for another reason, or with input left, is
  // an error and not a shorter result.
  if (stop.kind != StopKind::End || c.pos < latex.size()) {
    return fail(ConversionError::conversion("unexpected end"));
  }
  c.out.resize(trim_output_end(c.out));
  const SyntaxNode root = typst::parse_math(c.out);
  MARVEK_TRY_VOID(check_output(root, nullptr));
  // `c.out` is a member, which a plain return would copy; the move hands over its buffer.
  return std::move(c.out);
}

}  // namespace marvek::math::latex
