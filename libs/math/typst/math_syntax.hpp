#pragma once

// A parser of Typst math mode, for checking converted markup before it is typeset. It covers
// what Typst math syntax can express; whatever it does not model (code beyond an identifier or
// `none`, unclosed calls and strings, bad escapes, excessive nesting) becomes an Error node, so
// that a checker refuses it. Node kinds carry Typst's own syntax names.

#include <string_view>
#include <vector>

namespace marvek::math::typst {

enum class SyntaxKind {
  Math,
  MathText,
  MathIdent,
  MathShorthand,
  MathAlignPoint,
  MathDelimited,
  MathAttach,
  MathPrimes,
  MathFrac,
  MathRoot,
  MathCall,
  MathArgs,
  MathFieldAccess,
  Text,
  Space,
  Linebreak,
  Escape,
  Shorthand,
  LeftParen,
  RightParen,
  Comma,
  Semicolon,
  Colon,
  Star,
  Underscore,
  Plus,
  Minus,
  Slash,
  Hat,
  Dot,
  Eq,
  Lt,
  Gt,
  Root,
  Bang,
  None,
  Bool,
  Str,
  Named,
  FuncCall,
  Args,
  Ident,
  FieldAccess,
  Hash,
  Dollar,
  LineComment,
  BlockComment,
  Markup,
  Error,
};

std::string_view kind_name(SyntaxKind kind) noexcept;

struct SyntaxNode {
  SyntaxKind kind = SyntaxKind::Error;
  std::string_view text;  // the node's whole source text (a view into the parsed text)
  std::vector<SyntaxNode> children;
};

// Parses the text as the content of a Typst equation. The root is a Math node whose text is
// the whole input.
SyntaxNode parse_math(std::string_view text);

}  // namespace marvek::math::typst
