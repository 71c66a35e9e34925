/*
 * Turns LaTeX math source into Typst math text in one forward pass, without building a syntax
 * tree. convert_sequence is the main loop: it peeks at a token, decides whether that ends the
 * current context, and otherwise has convert_taken write one atom and convert_scripts attach what
 * follows. Groups, optional arguments and `\left` bodies recurse into the same loop, which returns
 * a Stop naming what ended it. The functions share the Converter's read position, output buffer
 * and depth; emit ends each piece with a space, which trim_output removes where text must join on.
 */
#include "math/latex/converter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "math/classes/math_class.hpp"
#include "math/latex/commands.hpp"
#include "math/latex/tables.hpp"

namespace marvek::math::latex {
namespace {

// Setting bit 0x20 folds upper case onto lower case, so one range is enough: 'A' (0x41) becomes
// 0x61, while '[' (0x5B) becomes 0x7B, just past 'z'.
bool is_ascii_letter(char32_t c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

Converted<void> error(std::string text) {
  return fail(ConversionError::conversion(std::move(text)));
}

// The text of the context's error when the input ends inside it.
const char* end_of_input_text(Context context) noexcept {
  switch (context) {
    // The end of input is a normal stop at the top level, so there is no error text for it.
    case Context::TopLevel:
      return "";
    case Context::Group:
      return "a group is not closed";
    case Context::OptionalArgument:
      return "an optional argument is not closed";
    case Context::LeftRight:
      return "\\left without \\right";
    case Context::EnvironmentBody:
      return "an environment is not ended";
  }
  return "";
}

// Swaps the output for a fresh buffer for the lifetime of a nested construct; `take()` gives
// the nested text back and restores the enclosing output.
class NestedOutput {
 public:
  // `saved_` starts empty, so the swap parks the enclosing text and leaves an empty buffer.
  // Offsets into `c.out` taken earlier do not apply again until `take()` has run.
  explicit NestedOutput(Converter& c) : c_(c) { saved_.swap(c_.out); }
  // Call this once, when the nested construct is complete; a second call would carry off the
  // enclosing text. The result has no trailing separator, so callers can test it for emptiness and
  // put a closing parenthesis right behind it.
  std::string take() {
    std::string inner;
    inner.swap(c_.out);
    c_.out.swap(saved_);
    inner.resize(trim_output_end(inner));
    return inner;
  }

 private:
  Converter& c_;
  std::string saved_;
};

// Expects `c.pos` on a digit, which also guarantees that the loop dropping trailing periods stops.
// For `3.` the period stays in the input and becomes an atom of its own.
Converted<void> convert_number(Converter& c) {
  const std::size_t begin = c.pos;
  std::size_t end = begin;
  while (end < c.input.size() && (is_digit(c.input[end]) || c.input[end] == '.')) ++end;
  while (c.input[end - 1] == '.') --end;
  const std::string_view number = c.input.substr(begin, end - begin);
  c.pos = end;
  const Token next = MARVEK_TRY(peek_token(c));
  const std::size_t start = c.out.size();
  // A script belongs to the last digit alone, so that digit is written apart: `123^2` gives `12
  // 3^(2)` and `12.5^2` gives `12 . 5^(2)`.
  if (next.is_script() && number.size() > 1) {
    std::string_view prefix = number.substr(0, number.size() - 1);
    while (prefix.back() == '.') prefix.remove_suffix(1);
    MARVEK_TRY_VOID(emit(c, prefix));
    if (number[number.size() - 2] == '.') MARVEK_TRY_VOID(emit(c, "."));
    MARVEK_TRY_VOID(emit(c, number.substr(number.size() - 1)));
  } else {
    MARVEK_TRY_VOID(emit(c, number));
  }
  return convert_scripts(c, start);
}

// A style holds until its enclosing sequence ends, so a nested call with the same context converts
// the rest. That call also consumes the terminator, so its Stop has to be passed on as the result
// of the outer sequence.
Converted<Stop> convert_style_switch(Converter& c, const StyleSwitch& style, Context context,
                                     bool cells_allowed) {
  if (style.name == "color") MARVEK_TRY(raw_argument(c));
  MARVEK_TRY_VOID(enter(c));
  const std::size_t mark = c.out.size();
  const Stop stop = MARVEK_TRY(convert_sequence(c, context, cells_allowed));
  leave(c);
  // The wrapper is inserted afterwards at `mark`, because only now is it known whether the style
  // covers any output; with none, no empty wrapper is left behind.
  if (!style.opening.empty() && c.out.size() > mark) {
    c.out.insert(mark, style.opening);
    trim_output(c);
    c.out += style.closing;
    c.out += ' ';
  }
  return stop;
}

}  // namespace

std::string ConversionError::debug() const {
  return fmt::format("ConversionError::{}({:?})",
                     kind_ == Kind::Internal ? "Internal" : "Conversion", text_);
}

Converted<void> fail_with(std::string text) { return error(std::move(text)); }

// The two explicit lists must come before the class lookup because they override it: the first
// forces a backslash, the second rules one out. ASCII is refused at once, since convert_taken
// escapes it by itself.
bool needs_escape(char32_t c) noexcept {
  if (c < 0x80) return false;
  if ((c >= 0x221A && c <= 0x221C) || c == 0x23B0 || c == 0x23B1 || c == 0x27C5 || c == 0x27C6) {
    return true;
  }
  if (c == 0x060C || c == 0x214B || c == 0x22A5 || (c >= 0x22EE && c <= 0x22F1) || c == 0x27C7) {
    return false;
  }
  return is_opening_class(c) || is_closing_class(c);
}

// Call this before recursing and pair it with `leave()` after the nested part. The test precedes
// the increment, so a refused level is not counted.
Converted<void> enter(Converter& c) {
  if (c.depth + 1 > kMaxDepth) return error("nested too deeply");
  ++c.depth;
  return {};
}

// The token is not consumed, but `c.pos` does move over white space and comments in front of it.
// Callers rely on that: adding `t.length` after a peek lands just behind the token.
Converted<Token> peek_token(Converter& c) {
  const std::string_view in = c.input;
  for (;;) {
    while (c.pos < in.size()) {
      const unsigned char b = static_cast<unsigned char>(in[c.pos]);
      if (b < 0x80) {
        if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
        ++c.pos;
        continue;
      }
      const unicode::Decoded d = unicode::decode(in, c.pos);
      if (!d.valid || !unicode::is_white_space(d.scalar)) break;
      c.pos += d.size;
    }
    // A comment is skipped up to its newline, which the next round removes as white space before
    // looking for another comment. The `%` of `\%` is not seen here, as its backslash starts a
    // command token covering both.
    if (c.pos < in.size() && in[c.pos] == '%') {
      const std::size_t nl = in.find('\n', c.pos);
      c.pos = nl == std::string_view::npos ? in.size() : nl;
      continue;
    }
    break;
  }
  Token t;
  if (c.pos >= in.size()) return t;
  const char b = in[c.pos];
  t.length = 1;
  switch (b) {
    case '\\': {
      if (c.pos + 1 >= in.size())
        return fail(ConversionError::conversion("a backslash at the end"));
      std::size_t end = c.pos + 1;
      while (end < in.size() && is_ascii_letter(static_cast<unsigned char>(in[end]))) ++end;
      // A name is a run of ASCII letters or exactly one other character: `\alpha2` yields `alpha`
      // and `\$` yields `$`. Using the decoded size keeps a multibyte character whole.
      if (end == c.pos + 1) end += unicode::decode(in, end).size;
      t.kind = TokenKind::Command;
      t.name = in.substr(c.pos + 1, end - c.pos - 1);
      t.length = end - c.pos;
      return t;
    }
    case '{':
      t.kind = TokenKind::OpenBrace;
      return t;
    case '}':
      t.kind = TokenKind::CloseBrace;
      return t;
    case '^':
      t.kind = TokenKind::Superscript;
      return t;
    case '_':
      t.kind = TokenKind::Subscript;
      return t;
    case '&':
      t.kind = TokenKind::Ampersand;
      return t;
    case '\'':
      t.kind = TokenKind::Prime;
      return t;
    case '~':
      t.kind = TokenKind::Tilde;
      return t;
    default:
      break;
  }
  const unicode::Decoded d = unicode::decode(in, c.pos);
  t.kind = TokenKind::Char;
  t.ch = d.scalar;
  t.length = d.size;
  return t;
}

Converted<Token> take_token(Converter& c) {
  const Token t = MARVEK_TRY(peek_token(c));
  c.pos += t.length;
  return t;
}

// Only text that is exactly one non-ASCII character is checked for escaping; anything longer, such
// as a finished function call, is written as given.
Converted<void> emit(Converter& c, std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) {
    const unicode::Decoded d = unicode::decode(text, 0);
    if (d.size == text.size() && needs_escape(d.scalar)) c.out += '\\';
  }
  c.out += text;
  // Equality already fails because the separator is still to come; after it the output is at most
  // kMaxOutput long, which check_output_length accepts.
  if (c.out.size() >= kMaxOutput) return error("too long");
  c.out += ' ';
  return {};
}

Converted<void> convert_atom(Converter& c) {
  const Token t = MARVEK_TRY(take_token(c));
  return convert_taken(c, t);
}

// Expects the caller to have moved `c.pos` past the token. Characters without a Typst form write
// nothing, which convert_sequence notices by the unchanged output length.
Converted<void> convert_taken(Converter& c, const Token& t) {
  switch (t.kind) {
    case TokenKind::Command:
      return convert(c, t.name);
    case TokenKind::OpenBrace: {
      MARVEK_TRY_VOID(enter(c));
      NestedOutput nested(c);
      const Stop stop = MARVEK_TRY(convert_sequence(c, Context::Group, false));
      if (stop.kind != StopKind::GroupClosed) return error("a group is not closed");
      const std::string inner = nested.take();
      leave(c);
      // An empty group still has to give a script something to attach to. Otherwise the class call
      // keeps the content together as one ordinary atom: `{abc}` gives `class("normal", a b c)`.
      if (inner.empty()) return emit(c, "\"\"");
      return emit(c, "class(\"normal\", " + inner + ")");
    }
    case TokenKind::CloseBrace:
    case TokenKind::End:
      return error("unexpected end");
    case TokenKind::Superscript:
    case TokenKind::Subscript:
    case TokenKind::Prime:
      return error("a misplaced ^ or _");
    case TokenKind::Ampersand:
      return emit(c, "&");
    case TokenKind::Tilde:
      return emit(c, "space.nobreak");
    case TokenKind::Char:
      break;
  }
  const char32_t ch = t.ch;
  if (ch < 0x80) {
    const char a = static_cast<char>(ch);
    // Digits get here one at a time, as in `\frac12`; within a sequence convert_number takes the
    // whole number first.
    if (is_ascii_letter(ch) || is_digit(ch) ||
        std::string_view("!*+-.:<=>?").find(a) != std::string_view::npos) {
      return emit(c, std::string_view(&a, 1));
    }
    if (std::string_view("\"#$(),/;@[]`|").find(a) != std::string_view::npos) {
      const char escaped[2] = {'\\', a};
      return emit(c, std::string_view(escaped, 2));
    }
    return {};  // control characters
  }
  if (unicode::is_control(ch) || unicode::is_white_space(ch)) return {};
  std::string text;
  unicode::append_utf8(text, ch);
  if (char_needs_quotes(ch)) return emit(c, quote_string(text));
  return emit(c, text);
}

// Consumes the token that ends the context and reports its kind, so the caller continues right
// behind it. Row ends and `&` stop the loop only if `cells_allowed` is set; otherwise they are
// converted like other tokens.
Converted<Stop> convert_sequence(Converter& c, Context context, bool cells_allowed) {
  for (;;) {
    const Token t = MARVEK_TRY(peek_token(c));
    switch (t.kind) {
      case TokenKind::Command:
        if (cells_allowed && (t.name == "\\" || t.name == "cr")) {
          c.pos += t.length;
          MARVEK_TRY_VOID(skip_optional_argument(c));
          return Stop{StopKind::RowEnd, {}};
        }
        if (t.name == "end") {
          if (context != Context::EnvironmentBody) {
            return fail(ConversionError::conversion("\\end without \\begin"));
          }
          c.pos += t.length;
          const std::string_view name = MARVEK_TRY(raw_argument(c));
          return Stop{StopKind::EndEnvironment, name};
        }
        if (t.name == "right") {
          if (context != Context::LeftRight) {
            return fail(ConversionError::conversion("\\right without \\left"));
          }
          c.pos += t.length;
          return Stop{StopKind::Right, {}};
        }
        if (const CommandEntry e = find_command(t.name); e.kind == CommandEntry::Kind::Style) {
          c.pos += t.length;
          return convert_style_switch(c, style_switch_table()[e.index], context, cells_allowed);
        }
        break;
      case TokenKind::CloseBrace:
        if (context != Context::Group) return fail(ConversionError::conversion("an unopened }"));
        c.pos += t.length;
        return Stop{StopKind::GroupClosed, {}};
      case TokenKind::Superscript:
      case TokenKind::Subscript:
      case TokenKind::Prime: {
        // A script without a base gets an empty string to hang on, so `^2` becomes `""^(2)`. The
        // script token is left in place for convert_scripts to read.
        const std::size_t start = c.out.size();
        MARVEK_TRY_VOID(emit(c, "\"\""));
        MARVEK_TRY_VOID(convert_scripts(c, start));
        continue;
      }
      case TokenKind::Ampersand:
        if (cells_allowed) {
          c.pos += t.length;
          return Stop{StopKind::Align, {}};
        }
        break;
      case TokenKind::Char:
        // Inside braces the context is Group, so a `]` there is literal and does not close the
        // surrounding optional argument.
        if (t.ch == ']' && context == Context::OptionalArgument) {
          c.pos += t.length;
          return Stop{StopKind::OptionalClosed, {}};
        }
        if (is_digit(t.ch)) {
          MARVEK_TRY_VOID(convert_number(c));
          continue;
        }
        break;
      case TokenKind::End:
        if (context == Context::TopLevel) return Stop{StopKind::End, {}};
        return fail(ConversionError::conversion(end_of_input_text(context)));
      case TokenKind::OpenBrace:
      case TokenKind::Tilde:
        break;
    }
    const std::size_t start = c.out.size();
    c.pos += t.length;
    MARVEK_TRY_VOID(convert_taken(c, t));
    if (c.out.size() == start) {
      const Token next = MARVEK_TRY(peek_token(c));
      if (!next.is_script()) continue;
      MARVEK_TRY_VOID(emit(c, "\"\""));
    }
    MARVEK_TRY_VOID(convert_scripts(c, start));
  }
}

// `atom_start` is the output offset where the base begins. Each step trims the separator first, so
// that the script or prime touches its base.
Converted<void> convert_scripts(Converter& c, std::size_t atom_start) {
  bool superscript = false;
  bool subscript = false;
  for (;;) {
    const Token t = MARVEK_TRY(peek_token(c));
    if (t.kind == TokenKind::Superscript || t.kind == TokenKind::Subscript) {
      c.pos += t.length;
      bool& seen = t.kind == TokenKind::Superscript ? superscript : subscript;
      // One superscript and one subscript are allowed in either order; primes are not counted.
      if (seen) return error("a double superscript or subscript");
      seen = true;
      trim_output(c);
      c.out += t.kind == TokenKind::Superscript ? "^(" : "_(";
      MARVEK_TRY_VOID(convert_argument(c));
      trim_output(c);
      c.out += ") ";
    } else if (t.kind == TokenKind::Prime) {
      c.pos += t.length;
      trim_output(c);
      c.out += "' ";
    } else if (t.is_command("limits") || t.is_command("nolimits")) {
      c.pos += t.length;
      trim_output(c);
      // The call wraps everything since `atom_start`, including scripts already written. For
      // `A\limits_n` the output grows from `A` to `limits(A)` and then `limits(A)_(n)`.
      c.out.insert(atom_start, t.name == "limits" ? "limits(" : "scripts(");
      c.out += ") ";
    } else {
      break;
    }
  }
  // The pieces above are appended directly and bypass the limit in emit, so the length is checked
  // here.
  return check_output_length(c.out.size());
}

// The order of reading follows the source: left delimiter, body up to `\right`, right delimiter.
// The body is collected in its own buffer because `lr(` has to precede all three.
Converted<void> convert_left_right(Converter& c) {
  const std::optional<std::string> left = MARVEK_TRY(read_delimiter(c));
  MARVEK_TRY_VOID(enter(c));
  NestedOutput nested(c);
  const Stop stop = MARVEK_TRY(convert_sequence(c, Context::LeftRight, false));
  if (stop.kind != StopKind::Right) return error("\\left without \\right");
  const std::string inner = nested.take();
  leave(c);
  const std::optional<std::string> right = MARVEK_TRY(read_delimiter(c));
  std::string text = "lr(";
  for (const std::string* part : {left ? &*left : nullptr, &inner, right ? &*right : nullptr}) {
    if (part != nullptr && !part->empty()) {
      text += *part;
      text += ' ';
    }
  }
  // A size of 3 means that just `lr(` is there: both delimiters and the body were empty.
  if (text.size() == 3) return emit(c, "\"\"");
  text.resize(trim_output_end(text));
  text += ')';
  return emit(c, text);
}

// An absent argument gives nullopt and `[]` gives an empty string, so callers can tell the two
// apart.
Converted<std::optional<std::string>> optional_argument(Converter& c) {
  const Token t = MARVEK_TRY(peek_token(c));
  if (!t.is_char('[')) return std::optional<std::string>();
  c.pos += t.length;
  MARVEK_TRY_VOID(enter(c));
  NestedOutput nested(c);
  const Stop stop = MARVEK_TRY(convert_sequence(c, Context::OptionalArgument, false));
  if (stop.kind != StopKind::OptionalClosed) {
    return fail(ConversionError::conversion("an optional argument is not closed"));
  }
  std::string inner = nested.take();
  leave(c);
  return std::optional<std::string>(std::move(inner));
}

// Works on the raw source and ends at the first `]`, converting nothing in between. Without a `[`
// the position stays unchanged, even if white space was looked past.
Converted<void> skip_optional_argument(Converter& c) {
  std::size_t at = c.pos + (unicode::trim_start_white_space(c.input.substr(c.pos)).data() -
                            c.input.substr(c.pos).data());
  if (at >= c.input.size() || c.input[at] != '[') return {};
  const std::size_t close = c.input.find(']', at + 1);
  if (close == std::string_view::npos) return error("an optional argument is not closed");
  c.pos = close + 1;
  return {};
}

Converted<std::string> argument_text(Converter& c) {
  NestedOutput nested(c);
  MARVEK_TRY_VOID(convert_argument(c));
  return nested.take();
}

// Keeps an argument's place in a Typst call: `\frac{}{x}` becomes `frac("", x)`.
Converted<std::string> argument_or_empty(Converter& c) {
  std::string text = MARVEK_TRY(argument_text(c));
  if (text.empty()) text = "\"\"";
  return text;
}

void trim_output(Converter& c) { c.out.resize(trim_output_end(c.out)); }

// A length equal to kMaxOutput still passes.
Converted<void> check_output_length(std::size_t length) {
  if (length > kMaxOutput) return error("too long");
  return {};
}

}  // namespace marvek::math::latex
